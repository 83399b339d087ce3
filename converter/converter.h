// The catalogue converter: asks for an input and an output file and writes
// every field of 17 to 33 characters of the input as a line of exactly 35.
#pragma once

#include "console/program.h"

namespace converter {

using console::Text;

class Converter {
 public:
  explicit Converter(console::Console& console) : screen_(console.screen), io_(console.files) {}

  void RunConverter();

 private:
  void ShowDialog();
  Text AskPath(const Text& prompt);
  void OpenFiles();
  void ConvertFields();
  void ConvertField();
  void ShowProgress();

  console::Screen& screen_;
  console::KeyboardFiles& io_;

  Text InputPath;
  Text OutputPath;
  Text SourceLine;
  long SourceLength = 0;
  long MiddleLength = 0;
  Text HeadText;
  Text MiddleText;
  Text TailText;
  long FillCount = 0;
  Text ResultLine;
};

}  // namespace converter
