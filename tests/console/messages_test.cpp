// The words for every error number of the console layer: one table,
// platform::kDosErrorWords, beside the enum DosError.
#include "console/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "platform/errors.h"

namespace {

// Whether `number` is an error of DosError. The switch has no default, so
// that the compiler (-Wswitch, an error in this build) names an enumerator
// added to DosError and missing here.
bool InEnum(int number) {
  switch (static_cast<platform::DosError>(number)) {
    case platform::kIllegalArgument:
    case platform::kOutOfMemory:
    case platform::kOutOfTextSpace:
    case platform::kTextTooLong:
    case platform::kOutOfPaper:
    case platform::kDeviceIo:
    case platform::kBadFileNumber:
    case platform::kFileNotFound:
    case platform::kBadFileMode:
    case platform::kFileAlreadyOpen:
    case platform::kDeviceFault:
    case platform::kDiskFull:
    case platform::kInputPastEnd:
    case platform::kBadFileName:
    case platform::kTooManyFiles:
    case platform::kWriteProtected:
    case platform::kDriveNotReady:
    case platform::kDiskMedia:
    case platform::kRenameAcrossDisks:
    case platform::kAccessDenied:
    case platform::kPathNotFound:
      return true;
    case platform::kOk:
      break;
  }
  return false;
}

bool InTable(int number) {
  return std::any_of(std::begin(platform::kDosErrorWords), std::end(platform::kDosErrorWords),
                     [number](const platform::DosErrorWords& e) { return e.number == number; });
}

TEST(Messages, TheEnumAndTheTableNameTheSameErrors) {
  for (int number = 0; number < 256; ++number) {
    EXPECT_EQ(InTable(number), InEnum(number)) << number;
  }
}

TEST(Messages, EveryErrorOfTheTableHasItsOwnWords) {
  std::set<std::string> words;
  for (const platform::DosErrorWords& e : platform::kDosErrorWords) {
    std::string meaning = console::ErrorMeaning(e.number);
    EXPECT_EQ(meaning, e.words) << e.number;
    EXPECT_FALSE(meaning.empty()) << e.number;
    EXPECT_NE(meaning, "unknown error") << e.number;
    EXPECT_TRUE(words.insert(meaning).second) << e.number << " shares its words";
  }
  for (int number : {-1, 0, 1, 4, 6, 52 + 256, 73, 77, 255, 1000}) {
    EXPECT_EQ(console::ErrorMeaning(number), "unknown error") << number;
  }
  EXPECT_EQ(console::ErrorLine(53, ": CAT.CAT"), "error 53 (file not found): CAT.CAT");
  EXPECT_EQ(console::ErrorLine(72, " while listing B:\\GAMES on disk 3 (x.img)"),
            "error 72 (the disk cannot be read) while listing B:\\GAMES on disk 3 (x.img)");
  EXPECT_EQ(console::ErrorLine(1000, ""), "error 1000 (unknown error)");
}

}  // namespace
