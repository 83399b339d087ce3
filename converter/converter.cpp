#include "converter/converter.h"

namespace converter {
namespace {

constexpr int kInputFile = 1;
constexpr int kOutputFile = 2;
constexpr int kRecordLength = 128;
constexpr long kHeadWidth = 12;
constexpr long kTailWidth = 5;
constexpr long kShortestField = 17;
constexpr long kFillBase = 33;
constexpr long kFillChar = 45;

const Text kTitle1 = "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS";
const Text kTitle2 = " OF A STRING, COMBINE IT WITH THE LAST 4 CHARACTERS OF THAT ";
const Text kTitle3 = " STRING, THEN ADD ENOUGH DOTS TO FORM A 35 CHARACTER STRING";
const Text kInputPrompt = "PATH, NAME AND EXTENSION OF INPUT FILE";
const Text kOutputPrompt = "PATH, NAME AND EXTENSION OF OUTPUT FILE";
const Text kProgress = "WORKING !";
const Text kTwoBlanks = "  ";

}  // namespace

void Converter::RunConverter() {
  ShowDialog();
  OpenFiles();
  ConvertFields();
}

void Converter::ShowDialog() {
  screen_.ClearScreen();
  screen_.PrintText(kTitle1);
  screen_.PrintText(kTitle2);
  screen_.PrintText(kTitle3);
  screen_.EndLine();
  screen_.EndLine();
  screen_.EndLine();
  InputPath = AskPath(kInputPrompt);
  screen_.EndLine();
  screen_.EndLine();
  OutputPath = AskPath(kOutputPrompt);
}

Text Converter::AskPath(const Text& prompt) {
  screen_.PrintBlanks(15);
  screen_.PrintText(prompt);
  io_.AskLine("", true, false);
  return io_.TakeTextItem();
}

void Converter::OpenFiles() {
  io_.OpenFile(InputPath, "I", kInputFile, kRecordLength);
  io_.OpenFile(OutputPath, "O", kOutputFile, kRecordLength);
}

void Converter::ConvertFields() {
  while (io_.AtEndOfFile(kInputFile) == console::kFalse) {
    SourceLine = io_.ReadField(kInputFile);
    SourceLength = console::TextLength(SourceLine);
    if (SourceLength < kShortestField) continue;
    ConvertField();
  }
  io_.CloseAllFiles();
  io_.EndProgram();
}

void Converter::ConvertField() {
  MiddleLength = SourceLength - kShortestField;
  console::SetLeftPart(HeadText, SourceLine, kHeadWidth);
  console::SetMidPart(MiddleText, SourceLine, kHeadWidth + 1, MiddleLength);
  console::SetRightPart(TailText, SourceLine, kTailWidth);
  FillCount = kFillBase - console::TextLength(HeadText) - console::TextLength(MiddleText) -
              console::TextLength(TailText);
  console::CopyInto(ResultLine, HeadText.data(), HeadText.size());
  console::AppendRepeated(ResultLine, FillCount, kFillChar);
  console::Append(ResultLine, MiddleText);
  console::Append(ResultLine, kTwoBlanks);
  console::Append(ResultLine, TailText);
  io_.WriteText(kOutputFile, ResultLine);
  io_.WriteLineEnd(kOutputFile);
  ShowProgress();
}

void Converter::ShowProgress() {
  screen_.MoveCursor(23, 35);
  screen_.PrintText(kProgress);
  screen_.EndLine();
}

}  // namespace converter
