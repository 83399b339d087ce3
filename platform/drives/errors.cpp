#include "platform/errors.h"

#include <cerrno>

namespace platform {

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
