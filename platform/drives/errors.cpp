/*
 * Folds the host's errno values into the smaller set of DOS error numbers, and checks at compile
 * time that the table of error words is in order.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace platform {
namespace {

// Each number has one row, and the rows go up by number.
constexpr bool OneRowANumberInOrder() {
  for (size_t i = 1; i < std::size(kDosErrorWords); ++i) {
    if (kDosErrorWords[i - 1].number >= kDosErrorWords[i].number) return false;
  }
  // With the rows rising, a first number above kOk means that success has no row.
  return kDosErrorWords[0].number > kOk;
}
static_assert(OneRowANumberInOrder());

}  // namespace

// `missing` is what ENOENT becomes: HostVolume passes kPathNotFound where a folder was being
// opened. Values without a case become kDeviceIo.
int ErrnoToDos(int err, int missing) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return missing;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kAccessDenied;
    case EROFS:
      return kWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOMEM:
      return kOutOfMemory;
    case EIO:
      return kDiskMedia;
    case ENOMEDIUM:
      return kDriveNotReady;
    case EXDEV:
      return kRenameAcrossDisks;
    default:
      return kDeviceIo;
  }
}

}  // namespace platform
