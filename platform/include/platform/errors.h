// DOS error numbers as the console layer reports them, and the mapping of host
// failures onto them.
#pragma once

namespace platform {

enum DosError : int {
  kOk = 0,
  kIllegalArgument = 5,
  kOutOfMemory = 7,
  kOutOfTextSpace = 14,
  kTextTooLong = 15,
  kOutOfPaper = 27,
  kDeviceIo = 51,
  kBadFileNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceFault = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kWriteProtected = 70,
  kDriveNotReady = 71,
  kDiskMedia = 72,
  kRenameAcrossDisks = 74,
  kAccessDenied = 75,
  kPathNotFound = 76,
};

// Maps an errno value of a failed host call onto the DOS error number.
// `missing` is what ENOENT means at the call site: a missing file (53) or a
// missing directory on the way to it (76).
int ErrnoToDos(int err, int missing = kFileNotFound);

}  // namespace platform
