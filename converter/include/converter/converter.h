// The catalogue converter: asks for an input and an output file and writes
// every field of 17 to 33 characters of the input as a line of exactly 35.
#pragma once

#include "console/program.h"

namespace converter {

using console::Text;
using console::TextView;

class Converter {
 public:
  explicit Converter(console::Console& console) : screen_(console.screen), io_(console.files) {}

  void RunConverter();

 private:
  void ShowDialog();
  Text AskPath(TextView prompt);
  void OpenFiles();
  void ConvertFields();
  void ConvertField();
  void ShowProgress();

  console::Screen& screen_;
  console::KeyboardFiles& io_;

  Text InputPath;
  Text OutputPath;
  // The field in the input's buffer and parts of it, and the line built
  // from them in the room it keeps: no text is copied more than once a line.
  TextView SourceLine;
  long SourceLength = 0;
  long MiddleLength = 0;
  TextView HeadText;
  TextView MiddleText;
  TextView TailText;
  long FillCount = 0;
  console::TextBuffer ResultLine;
};

}  // namespace converter
