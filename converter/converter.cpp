/*
 * Asks for two paths, then turns the input's fields into padded output lines, passing over those
 * shorter than 17 characters. Fields end at commas as well as at line ends, so one input line can
 * give several output lines. The field and its parts are views that a later read of the input can
 * make stale, so a line is built and handed over before the loop asks for the end of the file
 * again.
 */
#include "converter/converter.h"

namespace converter {
namespace {

constexpr int kInputFile = 1;
constexpr int kOutputFile = 2;
constexpr int kRecordLength = 128;
constexpr long kHeadWidth = 12;
constexpr long kTailWidth = 5;
// Head and tail together, 12 + 5, so the two do not overlap in a field that is converted.
constexpr long kShortestField = 17;
constexpr long kFillBase = 33;
constexpr long kFillChar = 45;

constexpr TextView kTitle1 = "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS";
constexpr TextView kTitle2 = " OF A STRING, COMBINE IT WITH THE LAST 4 CHARACTERS OF THAT ";
constexpr TextView kTitle3 = " STRING, THEN ADD ENOUGH DOTS TO FORM A 35 CHARACTER STRING";
constexpr TextView kInputPrompt = "PATH, NAME AND EXTENSION OF INPUT FILE";
constexpr TextView kOutputPrompt = "PATH, NAME AND EXTENSION OF OUTPUT FILE";
constexpr TextView kProgress = "WORKING !";
constexpr TextView kTwoBlanks = "  ";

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

Text Converter::AskPath(TextView prompt) {
  screen_.PrintBlanks(15);
  screen_.PrintText(prompt);
  io_.AskLine("", true, false);
  // A comma ends a plain item, so a path holding one must be typed in quotes.
  return io_.TakeTextItem();
}

void Converter::OpenFiles() {
  // The input goes first: if it cannot be opened the output is not touched, and once open it is
  // among the busy files that opening the output takes into account.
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
  HeadText = console::LeftView(SourceLine, kHeadWidth);
  MiddleText = console::MidView(SourceLine, kHeadWidth + 1, MiddleLength);
  TailText = console::RightView(SourceLine, kTailWidth);
  // A field of 20 splits into 12, 3 and 5, leaving 33 - 20 = 13 to fill; with the two blanks the
  // line is 12 + 13 + 3 + 2 + 5 = 35. The count reaches 0 at 33 characters and is negative beyond.
  FillCount = kFillBase - console::TextLength(HeadText) - console::TextLength(MiddleText) -
              console::TextLength(TailText);
  ResultLine.Anew()
      .Append(HeadText)
      .AppendRepeated(FillCount, kFillChar)
      .Append(MiddleText)
      .Append(kTwoBlanks)
      .Append(TailText);
  io_.WriteTextAndLineEnd(kOutputFile, ResultLine);
  ShowProgress();
}

void Converter::ShowProgress() {
  // Row 23 lies above the scroll bottom, so EndLine steps down without scrolling and the message
  // stays in place. PrintText also looks at the break request, here once for a converted field.
  screen_.MoveCursor(23, 35);
  screen_.PrintText(kProgress);
  screen_.EndLine();
}

}  // namespace converter
