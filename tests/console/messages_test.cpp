// The words for every error number of the console layer.
#include "console/messages.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Messages, EveryErrorNumberHasItsMeaning) {
  std::set<std::string> meanings;
  for (int number :
       {5, 7, 14, 15, 27, 51, 52, 53, 54, 55, 57, 61, 62, 64, 67, 70, 71, 72, 74, 75, 76}) {
    std::string meaning = console::ErrorMeaning(number);
    EXPECT_NE(meaning, console::ErrorMeaning(0)) << number;
    meanings.insert(meaning);
  }
  EXPECT_EQ(meanings.size(), 21u);  // no two numbers share their words
  EXPECT_EQ(console::ErrorLine(53, ": CAT.CAT"), "error 53 (file not found): CAT.CAT");
  EXPECT_EQ(console::ErrorLine(72, " while listing B:\\GAMES on disk 3 (x.img)"),
            "error 72 (the disk cannot be read) while listing B:\\GAMES on disk 3 (x.img)");
}

}  // namespace
