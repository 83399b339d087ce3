/*
 * Writes a form's file in whole pieces, and gives the forms shared helpers for UTF-8, digests and
 * entry kinds. Create() comes first, then Put() for each piece, then Close(). The first error
 * stays in error_ and stops later writing until another Create(), and Why() puts it into words.
 * NextUtf8() decodes one code point a call, and the caller moves on by the length it returns.
 */
#include "forms/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace details {

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TextFile::Create(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  length_ = 0;
  error_ = fd_ < 0 ? platform::ErrnoToDos(errno, platform::kPathNotFound) : 0;
  return error_;
}

int TextFile::Put(const std::string& piece) {
  if (error_ != 0) return error_;
  if (fd_ < 0) return error_ = platform::kBadFileNumber;
  size_t done = 0;
  while (done < piece.size()) {
    ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is taken as a full disk instead of being tried
    // forever.
    if (n <= 0) {
      error_ = platform::ErrnoToDos(n < 0 ? errno : ENOSPC);
      // What went out of this piece is cut off again; a file that cannot
      // be cut (a pipe, a device) keeps it.
      if (done > 0) {
        // length_ counts whole pieces only: with 100 bytes kept and 20 of a 50-byte piece written,
        // the file goes back to 100.
        [[maybe_unused]] int cut = ::ftruncate(fd_, static_cast<off_t>(length_));
      }
      return error_;
    }
    done += static_cast<size_t>(n);
  }
  length_ += piece.size();
  return 0;
}

int TextFile::Close() {
  if (fd_ < 0) return error_;
  int closed = ::close(fd_);
  // Keeps a second Close() or the destructor from closing a descriptor number the system may have
  // given out again.
  fd_ = -1;
  if (closed != 0 && error_ == 0) error_ = platform::ErrnoToDos(errno);
  return error_;
}

std::string TextFile::Why(const std::string& path) const {
  if (error_ == 0) return "";
  std::string words = "unknown error";
  for (const platform::DosErrorWords& error : platform::kDosErrorWords) {
    if (error.number == error_) words = error.words;
  }
  return "'" + path + "': error " + std::to_string(error_) + " (" + words + ")";
}

// The position must lie inside the text. E2 82 AC builds up 0x2, 0x82 and 0x20AC, with length 3.
Utf8Step NextUtf8(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  int32_t code, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {-1, 1};
  }
  if (text.size() - at < length) return {-1, 1};
  for (size_t i = 1; i < length; ++i) {
    uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {-1, 1};
    code = (code << 6) | (next & 0x3F);
  }
  // The least value refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {-1, 1};
  return {code, length};
}

const std::optional<std::string>& DigestNamed(const Digests& digests, const std::string& name) {
  // Static, so that the reference returned for an unknown name outlives the call.
  static const std::optional<std::string> none;
  if (name == "md5") return digests.md5;
  if (name == "sha1") return digests.sha1;
  if (name == "sha256") return digests.sha256;
  if (name == "crc32") return digests.crc32;
  return none;
}

std::vector<std::pair<std::string, std::string>> DigestList(const std::vector<std::string>& hashes,
                                                            const Digests& digests) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const std::string& name : hashes) {
    const std::optional<std::string>& value = DigestNamed(digests, name);
    if (value) list.emplace_back(name, *value);
  }
  return list;
}

const char* KindWord(EntryKind kind) {
  switch (kind) {
    case EntryKind::kDirectory:
      return "directory";
    case EntryKind::kVolumeLabel:
      return "volume label";
    case EntryKind::kFile:
      break;
  }
  return "file";
}

}  // namespace details
