/*
 * Turns a DiskFailure record into an English predicate that a caller can put after a disk's name,
 * and builds the note on drive B: that follows a DOS error. The words grow from the inside out:
 * Said words the bare reason, ReasonWords puts a DOS error number before it, Placed adds the
 * partition and the path through nested archives, and DiskFailureWords adds the dump or the
 * further images. Each layer relies on the grammar of the one below, so a changed wording in Said
 * can break the sentence around it. Nothing is kept between calls.
 */
#include "console/disk_failures.h"

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace console {
namespace {

using Reason = platform::DiskFailure::Reason;

// Goes by the first letter, not the sound. The test for an empty name is needed because strchr
// also finds the terminating null, so an empty name would otherwise get "an".
std::string WithArticle(const std::string& name) {
  bool vowel = !name.empty() && std::strchr("AEIOUaeiou", name[0]) != nullptr;
  return std::string(vowel ? "an " : "a ") + name;
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one at
    // i = 1 (six left) and at i = 4 (three left), giving 1,234,567. Without i != 0, 123456 would
    // start with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "64 MiB", "1 GiB": a limit's size.
std::string Size(uint64_t bytes) {
  // GiB is used just for whole multiples, so 1.5 GiB comes out as "1,536 MiB"; the shift below
  // drops any part of a MiB.
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) {
    return Thousands(bytes >> 30) + " GiB";
  }
  return Thousands(bytes >> 20) + " MiB";
}

// The words of the reason itself, as the thing that failed is their subject.
std::string Said(const platform::DiskFailure& f) {
  // Starts with "is " so that it can open a clause; kMisnamed cuts those three characters off
  // again.
  const std::string image = "is " + WithArticle(f.format) + " image";
  switch (f.reason) {
    case Reason::kNone:
      return "";
    case Reason::kMissing:
      return "does not exist";
    case Reason::kUnreachable:
      return "cannot be reached: permission denied on a folder on its way";
    case Reason::kUnreadable:
      return "cannot be read: " + f.detail +
             (f.error == EACCES ? " (you need read permission on it)" : "");
    case Reason::kDevicePermission:
      return "cannot be read: permission denied (a floppy device is read by the members of its "
             "group, as a rule the group disk)";
    case Reason::kCharacterDevice:
      return "is a character device, not a disk";
    case Reason::kNotAFileOrDevice:
      return "is neither a folder, a file nor a device";
    case Reason::kEmptyFile:
      return "is an empty file, not a disk image";
    case Reason::kChanged:
      return "cannot be read: it has changed since the start check";
    case Reason::kNoMedium:
      return "cannot be read: there is no medium in the drive";
    case Reason::kNoFileSystem:
      return "is not a disk image that can be read: " + f.detail;
    case Reason::kDeviceFileSystem:
      // The detail is the whole clause here, so it has to bring its own verb.
      return f.detail;
    case Reason::kUndecodable:
      return image + " that cannot be read: " + f.detail;
    case Reason::kKryoFluxFolder:
      return "is a KryoFlux stream folder that cannot be read: " + f.detail;
    case Reason::kTooLarge:
      return image + " that cannot be read: it is larger than " + Size(f.limit) +
             ", more than any floppy's image";
    case Reason::kCaptureTooLarge:
      return image + " that cannot be read: it is larger than " + Size(f.limit) +
             ", more than any floppy's capture";
    case Reason::kCannotRead:
      return "cannot be read: " + f.detail;
    case Reason::kNotSectors:
      return "is a " + f.format +
             " track or flux image, which cannot be read as sectors; convert it to a sector "
             "image (.img) with the tool that made it";
    case Reason::kVirtualDisk: {
      // The name goes into the command twice: a detail of a.vmdk gives "a.vmdk a.vmdk.img". FILE
      // stands in where no name is known.
      std::string name = f.detail.empty() ? "FILE" : f.detail;
      return "is " + WithArticle(f.format) +
             " disk image, which is not read here; convert it to a raw image with `qemu-img "
             "convert -O raw " +
             name + " " + name + ".img` and read that";
    }
    case Reason::kDiskTooLarge:
      return image + " that cannot be read: it is larger than " + Size(f.limit) +
             ", more than any disk of its format";
    case Reason::kPastTheImage:
      return "lies past the image's end: " + f.detail;
    case Reason::kArchiveInside:
      return "is an archive inside an archive";
    case Reason::kMisnamed:
      // substr(3) drops the leading "is ": for the format ADF, "is an ADF image" becomes "an ADF
      // image", which fits after "its name says it is".
      return "is not a disk image that can be read: its name says it is " + image.substr(3) +
             ", but its first bytes are not one's";
    case Reason::kEncrypted:
      return "is encrypted";
    case Reason::kEntryTooLarge:
      // Has no verb, since Placed joins it to the entry's name with a bare comma; AfterTheName
      // must list each reason worded like this.
      return "larger than " + Size(f.limit) + " unpacked";
    case Reason::kTreeTooLarge:
      // A number other than 0 is the ratio of unpacked to packed size, and the bound is then the
      // text in detail; otherwise the bound is limit, in bytes.
      if (f.number != 0) {
        return "would need more than " + f.detail + " unpacked, " + Thousands(f.number) +
               " times its packed bytes";
      }
      return "would need more than " + Size(f.limit) + " unpacked";
    case Reason::kEntryDamaged:
      return "is damaged: " + f.detail;
    case Reason::kEntryReadFails:
      return "whose " + f.detail;
    case Reason::kTooManyEntries:
      // The limit is a count of entries here, not bytes, so it does not go through Size.
      return "would hold more than " + Thousands(f.limit) +
             " entries, with those of the archives inside it";
    case Reason::kDamagedArchive:
      if (f.entry.empty()) return "is a damaged archive: " + f.detail;
      return "is a damaged archive: " + f.entry + (f.detail.empty() ? "" : " (" + f.detail + ")");
    case Reason::kArchiveNeedsRoom:
      return "an archive that needs " + f.detail;
    case Reason::kImagesNeedRoom:
      return "is an archive whose images " + f.detail;
    case Reason::kDecoderMemory:
      return "is a compressed stream (" + f.format + ") whose decoder would need " +
             Thousands(f.number) + " MiB of memory, more than the " + Thousands(f.limit >> 20) +
             " MiB it may take";
    case Reason::kFourthLevel:
      return "is an archive at a fourth level: archives inside archives are opened to three "
             "levels";
    case Reason::kNoImages:
      return "is an archive without a disk image in it";
    case Reason::kNotAnArchive:
      return "is not an archive that can be read";
    case Reason::kNoArchiveLibrary:
      return "cannot be read: the archive library (libarchive.so.13) is not installed";
    case Reason::kSeveralDisks:
      return "stands for " + Thousands(f.number) +
             " disks, and the dumps given with --same-disk are of one disk";
    case Reason::kFolderOfFiles:
      return "is a folder of files, and the dumps given with --same-disk are disk images or "
             "devices";
    case Reason::kDumpGeometry:
      // Here number is this dump's size in bytes and limit that of the dump named in detail:
      // 368640 against 737280 reads as 720 and 1,440 sectors.
      return "holds " + Thousands(f.number) + " bytes (" + Thousands(f.number / 512) +
             " sectors of 512), and '" + f.detail + "' " + Thousands(f.limit) + " (" +
             Thousands(f.limit / 512) + "): the dumps of one disk have one geometry";
  }
  return "";
}

// The same after the number of another DOS error than 72, where there is one.
std::string ReasonWords(const platform::DiskFailure& f) {
  std::string words = Said(f);
  if (f.dos_error == 0) return words;
  // With no reason words the colon is left out too, so the clause ends after the error number.
  return "cannot be read (error " + std::to_string(f.dos_error) + ")" +
         (words.empty() ? "" : ": " + words);
}

// A reason of the whole tree of archives, which no entry's place is put to.
bool OfTheTree(Reason r) {
  // Placed and DiskFailureWords both ask this, and must get the same answer: one leaves out the
  // place, the other the "holds " that would introduce it.
  return r == Reason::kTreeTooLarge || r == Reason::kTooManyEntries;
}
// A reason said of an entry as a phrase after its name ("Disk2.img, larger
// than 64 MiB unpacked"), not as a clause of its own.
bool AfterTheName(Reason r) {
  return r == Reason::kEntryTooLarge || r == Reason::kArchiveNeedsRoom ||
         r == Reason::kEntryReadFails;
}

// The words of a failure from the place where it happened: "Disk2.img,
// which is ...", or those of the reason alone where it has no place.
std::string Placed(const platform::DiskFailure& f) {
  std::string words = ReasonWords(f);
  // Must come before the place is added, so that the partition reads as part of the innermost
  // image.
  if (f.partition != 0)
    words = "holds partition " + std::to_string(f.partition) + ", which " + words;
  if (f.within.empty() || OfTheTree(f.reason)) return words;
  std::string place;
  for (const std::string& name : f.within) place += (place.empty() ? "" : ": ") + name;
  // A partition turns even a bare phrase into a clause starting with "holds", so ", which " is
  // right again. Names a.zip and b.img with partition 2 give "a.zip: b.img, which holds partition
  // 2, which ...".
  return place + (AfterTheName(f.reason) && f.partition == 0 ? ", " : ", which ") + words;
}

}  // namespace

std::string DiskFailureWords(const platform::DiskFailure& failure) {
  // A further dump of the disk: the failure is the dump's.
  if (!failure.dump.empty()) {
    platform::DiskFailure own = failure;
    // Clearing the dump in the copy is what ends the recursion: the inner call takes the ordinary
    // path below.
    own.dump.clear();
    return "is read with the dump '" + failure.dump + "' (--same-disk), which " +
           DiskFailureWords(own);
  }
  bool placed = !failure.within.empty() && !OfTheTree(failure.reason);
  // Placed words start with an entry's name and need "holds " as their verb; without a place they
  // start with a verb already.
  if (failure.also.empty()) return placed ? "holds " + Placed(failure) : Placed(failure);
  // Several images of one archive: each named with its reason.
  std::string words = "holds " + std::to_string(1 + failure.also.size() + failure.more) +
                      " images that cannot be read: " + Placed(failure);
  for (const platform::DiskFailure& other : failure.also) words += "; " + Placed(other);
  // The images counted in more are not named, but are in the total: two in also and three more
  // make 1 + 2 + 3 = 6.
  if (failure.more != 0) words += "; and " + std::to_string(failure.more) + " more";
  return words;
}

std::string DiskNote(const platform::Drives& drives, int error) {
  // Comes before the look at the disk's place, as an empty drive is explained by its own reason
  // and not by a disk.
  if (error == platform::kDriveNotReady) return " (" + drives.EmptyDriveReason() + ")";
  if (drives.DiskPlace() == 0) return "";
  std::string note =
      " on disk " + std::to_string(drives.DiskPlace()) + " (" + drives.DiskName() + ")";
  if (error == platform::kDiskMedia) {
    std::string why = drives.DiskWhy();
    // The drive's own explanation goes first; the open failure is worded just when that is empty.
    // A failure without a reason can give no words, and the note then ends at the disk's name.
    if (why.empty()) why = DiskFailureWords(drives.OpenFailure());
    if (!why.empty()) note += ": " + why;
  }
  return note;
}

}  // namespace console
