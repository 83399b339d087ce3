// The console's keyboard and files on a scripted keyboard and a display
// under the test's control: shared by the tests of the line editor, the
// typed items and the error stop.
#pragma once

#include <gtest/gtest.h>

#include "console/keyboard_files.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "support/support.h"

struct KeyboardTest : ::testing::Test {
  support::FakeDisplay display;
  support::ScriptedKeyboard keys;
  platform::Drives drives;
  console::Screen screen{display};
  console::KeyboardFiles io{screen, keys, drives};
  void SetUp() override { screen.ClearScreen(); }
  std::string Line(int row) const { return support::RowText(screen.grid(), row); }
};
