// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command numbers the grid and chart bases answer (the program's command
// numbers; the main window routes them to the active view).
namespace nv::gridcmd {

constexpr int kSave = 57603;
constexpr int kPageSetup = 57605;
constexpr int kPrint = 57607;
constexpr int kPrintPreview = 57609;
constexpr int kCopy = 57634;
constexpr int kFind = 57636;
constexpr int kFindAgain = 57640;
constexpr int kUndo = 57643;
constexpr int kHeaderFooter = 32773;
constexpr int kProperties = 32774;
constexpr int kLegend = 32782;
// The Grid Bar, in this order (separators after Zoom Out, Format and Align Right).
constexpr int kZoomIn = 32810;
constexpr int kZoom100 = 32811;
constexpr int kZoomOut = 32812;
constexpr int kFormat = 32813;
constexpr int kAlignLeft = 32814;
constexpr int kAlignCenter = 32815;
constexpr int kAlignRight = 32816;
constexpr int kBold = 32817;
constexpr int kItalic = 32818;
constexpr int kUnderline = 32819;
constexpr int kStrikeout = 32820;

// The Grid Bar's buttons: command, and whether a separator follows.
struct GridBarButton {
  int id;
  bool separatorAfter;
  const char* themeIcon;  // freedesktop icon name
};
inline constexpr GridBarButton kGridBar[] = {
    {kZoomIn, false, "zoom-in"},
    {kZoom100, false, "zoom-original"},
    {kZoomOut, true, "zoom-out"},
    {kFormat, true, "preferences-desktop-font"},
    {kAlignLeft, false, "format-justify-left"},
    {kAlignCenter, false, "format-justify-center"},
    {kAlignRight, true, "format-justify-right"},
    {kBold, false, "format-text-bold"},
    {kItalic, false, "format-text-italic"},
    {kUnderline, false, "format-text-underline"},
    {kStrikeout, false, "format-text-strikethrough"},
};

}  // namespace nv::gridcmd
