// DOS error numbers as the console layer reports them, their meaning in plain
// words, and the mapping of host failures onto them.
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

// An error number and its meaning, as the error row and the line on standard
// error give it ("error 53 (file not found)").
struct DosErrorWords {
  DosError number;
  const char* words;
};

// Every error of DosError but kOk with its words, in the order of the numbers.
inline constexpr DosErrorWords kDosErrorWords[] = {
    {kIllegalArgument, "an argument is out of range"},
    {kOutOfMemory, "out of memory"},
    {kOutOfTextSpace, "no room is left for texts"},
    {kTextTooLong, "a text would be longer than 32767 characters"},
    {kOutOfPaper, "the printer is out of paper"},
    {kDeviceIo, "the system or the disk reported a failure"},
    {kBadFileNumber, "the file number is not open"},
    {kFileNotFound, "file not found"},
    {kBadFileMode, "the file mode does not fit"},
    {kFileAlreadyOpen, "the file number is already open"},
    {kDeviceFault, "the device reports a general failure"},
    {kDiskFull, "the disk is full"},
    {kInputPastEnd, "reading went past the end of the file"},
    {kBadFileName, "bad file name"},
    {kTooManyFiles, "too many files are open"},
    {kWriteProtected, "the disk is write-protected"},
    {kDriveNotReady, "the drive is not ready"},
    {kDiskMedia, "the disk cannot be read"},
    {kRenameAcrossDisks, "the two names are not on the same disk"},
    {kAccessDenied, "access denied"},
    {kPathNotFound, "path not found"},
};

// Maps an errno value of a failed host call onto the DOS error number.
// `missing` is what ENOENT means at the call site: a missing file (53) or a
// missing directory on the way to it (76).
int ErrnoToDos(int err, int missing = kFileNotFound);

}  // namespace platform
