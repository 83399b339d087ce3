#include "console/messages.h"

namespace console {

std::string ErrorMeaning(int number) {
  switch (number) {
    case 5:
      return "an argument is out of range";
    case 7:
      return "out of memory";
    case 14:
      return "no room is left for texts";
    case 15:
      return "a text would be longer than 32767 characters";
    case 27:
      return "the printer is out of paper";
    case 51:
      return "the system or the disk reported a failure";
    case 52:
      return "the file number is not open";
    case 53:
      return "file not found";
    case 54:
      return "the file mode does not fit";
    case 55:
      return "the file number is already open";
    case 57:
      return "the device reports a general failure";
    case 61:
      return "the disk is full";
    case 62:
      return "reading went past the end of the file";
    case 64:
      return "bad file name";
    case 67:
      return "too many files are open";
    case 70:
      return "the disk is write-protected";
    case 71:
      return "the drive is not ready";
    case 72:
      return "the disk cannot be read";
    case 74:
      return "the two names are not on the same disk";
    case 75:
      return "access denied";
    case 76:
      return "path not found";
    default:
      return "unknown error";
  }
}

std::string ErrorLine(int number, const std::string& context) {
  return "error " + std::to_string(number) + " (" + ErrorMeaning(number) + ")" + context;
}

}  // namespace console
