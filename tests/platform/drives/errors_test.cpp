// The mapping of host failures onto DOS error numbers.
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Errors, HostErrnoMapsToItsDosNumber) {
  struct Case {
    int err;
    int missing;  // what ENOENT means at the call site
    int dos;
  } cases[] = {
      {0, 53, 0},        {ENOENT, 53, 53},       {ENOENT, 76, 76},
      {ENOTDIR, 53, 76}, {ENAMETOOLONG, 53, 76}, {ELOOP, 53, 76},
      {EACCES, 53, 75},  {EPERM, 53, 75},        {EISDIR, 53, 75},
      {ETXTBSY, 53, 75}, {EBUSY, 53, 75},        {EROFS, 53, 70},
      {ENOSPC, 53, 61},  {EDQUOT, 53, 61},       {EFBIG, 53, 61},
      {EMFILE, 53, 67},  {ENFILE, 53, 67},       {ENOMEM, 53, 7},
      {EIO, 53, 72},     {ENOMEDIUM, 53, 71},    {EXDEV, 53, 74},
      {EINVAL, 53, 51},  {ENXIO, 53, 51},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ErrnoToDos(c.err, c.missing), c.dos) << "errno " << c.err;
  }
}

}  // namespace
