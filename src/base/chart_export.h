// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain pieces of the chart base: the series colours every chart starts
// with and the file name a chart's Save command proposes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

struct ChartRgb {
  uint8_t r, g, b;
};

// The 17 series colours of every chart, in order (also the single-series
// colours of the rate charts, by kind 7..23).
inline constexpr std::array<ChartRgb, 17> ChartPalette = {{
    {0, 255, 0},     {255, 0, 0},     {0, 0, 255},     {255, 0, 255},   {255, 255, 0},  {0, 255, 255},
    {0, 128, 0},     {128, 0, 0},     {0, 0, 128},     {192, 192, 0},   {192, 0, 192},  {0, 192, 192},
    {192, 192, 192}, {0, 128, 128},   {128, 0, 128},   {128, 128, 0},   {128, 128, 128},
}};

// The proposed export file name for a chart whose frame is titled `title`:
// the first '/' becomes '-', and the name is cut before its first blank
// (the whole title when it has no blank or starts with one). Any '/' left
// after that also becomes '-', since a file name cannot hold one.
std::string ProposedExportName(std::string_view title);

// The document name of a print job, which print dialogs also propose as the
// name of a PDF file: the title with every '/' (a path separator in a file
// name) made '-'.
std::string PrintDocumentName(std::string_view title);

}  // namespace nv
