// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain-text pieces of the grid base that need no widget: the bytes of an
// exported table, the zoom steps, the save folder kept between dialogs and
// the file filters of the string table. netvane-report links these too, so
// a table written from the command line is byte for byte the one the Save
// command writes.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// Rows of exported and copied text end with a single line feed: the files
// are read on the same desktop by shell tools and spreadsheets, and both
// take LF; a CR would end up inside the last field for awk, cut and sort.
inline constexpr std::string_view kGridLineEnd = "\n";

// One field as it goes into a separated file. A field holding the separator,
// a double quote, a CR or a LF is put in double quotes with its quotes
// doubled (RFC 4180, as spreadsheets also read tab-separated text); any
// other field is written as it is.
std::string DelimitedField(std::string_view field, char sep);

// DelimitedField appended to `out`, without a string of its own.
void AppendDelimitedField(std::string& out, std::string_view field, char sep);

// Appends the fields joined by `sep` and the line end.
void AppendDelimitedRow(std::string& out, const std::vector<std::string>& row, char sep);

// Where a table's rows go as they are made: its cells in order, then the
// end of the row. A large table is written as it is walked, never held
// whole as text.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Cell(std::string_view text) = 0;
  virtual void EndRow() = 0;
  void Row(const std::vector<std::string>& row) {
    for (const std::string& c : row) Cell(c);
    EndRow();
  }
};

// Rows as a separated file on a stream, byte for byte what
// AppendDelimitedRow gives, written in blocks of about 64 KiB.
class DelimitedWriter : public RowSink {
 public:
  DelimitedWriter(std::ostream& out, char sep) : out_(out), sep_(sep) { buf_.reserve(kBlock + 4096); }
  ~DelimitedWriter() override { Flush(); }
  void Cell(std::string_view text) override {
    if (!first_) buf_ += sep_;
    first_ = false;
    AppendDelimitedField(buf_, text, sep_);
  }
  void EndRow() override {
    buf_ += kGridLineEnd;
    first_ = true;
    if (buf_.size() >= kBlock) Flush();
  }
  // False once the stream has failed.
  bool Flush() {
    if (!buf_.empty()) out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
    return static_cast<bool>(out_);
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::ostream& out_;
  char sep_;
  bool first_ = true;
  std::string buf_;
};

// The separator of an exported table, by the 1-based index of the filter
// chosen in the save dialog of string 64075: a comma for the second filter
// (*.csv), a tab otherwise.
char ExportSeparator(int filter_index);

// The folder a save dialog starts in next time: `path` up to its last '/',
// keeping the '/' when that folder is the root. Empty when `path` names no
// folder at all.
std::string FolderOfFile(std::string_view path);

// Zoom of a grid, in percent: Zoom In multiplies by 11/10 and Zoom Out by
// 10/11 in integer arithmetic; In is offered while below 300, Out while
// above 40.
inline constexpr int kZoomDefault = 100;
inline constexpr int kZoomMax = 300;
inline constexpr int kZoomMin = 40;
constexpr int ZoomInStep(int zoom) { return zoom * 11 / 10; }
constexpr int ZoomOutStep(int zoom) { return zoom * 10 / 11; }
constexpr bool CanZoomIn(int zoom) { return zoom < kZoomMax; }
constexpr bool CanZoomOut(int zoom) { return zoom > kZoomMin; }

// One choice of a file filter. `patterns` holds the patterns separated by
// blanks ("*.tsv", "*.*").
struct FileFilter {
  std::string description;
  std::string patterns;
};

// Splits a filter of the string table ("Text (*.tsv)|*.tsv|All (*.*)|*.*||")
// into its choices; an odd last piece or an empty description ends the list.
std::vector<FileFilter> ParseFileFilters(std::string_view text);

// The filter as a file dialog line: the description, with " (patterns)"
// added when the description does not already show them.
std::string DialogFilterLine(const FileFilter& f);

}  // namespace nv
