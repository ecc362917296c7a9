/*
 * Gathers facts about the root disk, firmware, user and executable from sysfs, /proc and libuv.
 * Where a getter has such a source, a stored fact still wins, even one marked absent; the Windows
 * version, file version and signer come from stored facts alone. The disk serial takes three
 * steps: the mount table gives the device behind "/", that device is resolved to a whole disk, and
 * the disk's serial attributes are tried in turn.
 */
#include "platform/device_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <uv.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/fact_store.h"

namespace xqt::platform {
namespace {

// sysfs attributes are small; a page is the most any of them holds.
constexpr size_t kMaxAttributeSize = 4096;

// Reads until end of file or until the limit is reached. The limit is tested before each read, so
// the result can pass it by less than one buffer: 4000 bytes followed by 4096 give 8096. A read
// error discards what was already read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string data;
  char buffer[kMaxAttributeSize];
  bool failed = false;
  while (data.size() < kMaxAttributeSize) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0)
      break;
    data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (failed)
    return std::nullopt;
  return data;
}

// sysfs ends a text attribute with one newline that is not part of the value.
std::string DropTrailingNewline(std::string text) {
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

std::optional<std::string> ReadTextAttribute(const std::string& path) {
  std::optional<std::string> data = ReadSmallFile(path);
  if (!data)
    return std::nullopt;
  return DropTrailingNewline(std::move(*data));
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Turns the links under /sys/dev/block and /sys/class/block into real device paths, which
// ParentDirectory can then climb by cutting text. Empty means the path did not resolve.
std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved)
    return std::string();
  std::string result(resolved);
  free(resolved);
  return result;
}

std::string ParentDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The sysfs directory of the whole disk under a block device: a partition
// climbs to its disk, a mapped or RAID device descends to its first member.
std::string WholeDiskDirectory(std::string dir) {
  // With dm-0 on sda2, the first pass descends to sda2, the second climbs to sda, and the third
  // finds no slaves and returns sda. The bound ends the walk on deeper stacks, which yield an
  // empty string.
  for (int depth = 0; depth < 8 && !dir.empty(); ++depth) {
    if (Exists(dir + "/partition")) {
      dir = ParentDirectory(dir);
      continue;
    }
    std::string first_slave;
    if (DIR* slaves = opendir((dir + "/slaves").c_str())) {
      while (dirent* entry = readdir(slaves)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
          continue;
        // readdir has no fixed order; taking the smallest name picks the same member each time.
        // Names compare as text, so sda10 comes before sda2.
        if (first_slave.empty() || name < first_slave)
          first_slave = name;
      }
      closedir(slaves);
    }
    if (first_slave.empty())
      return dir;
    dir = RealPath("/sys/class/block/" + first_slave);
  }
  return std::string();
}

// major:minor of the device behind "/", from the mount table (which also
// names the source device when the file system reports an anonymous one).
std::string RootBlockDirectory() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::string device_number;
  std::string source;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    if (!(fields >> id >> parent >> numbers >> root >> mount_point) || mount_point != "/")
      continue;
    // A varying number of optional fields precedes the "-" separator; the file system type and
    // source follow it.
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type >> source;
    device_number = numbers;  // a later mount on "/" hides the earlier ones
  }
  if (!device_number.empty()) {
    std::string dir = RealPath("/sys/dev/block/" + device_number);
    if (!dir.empty())
      return dir;
  }
  // An anonymous device number has no entry under /sys/dev/block, so the source node is tried
  // next. Its st_rdev is the disk it stands for, whereas st_dev would be the file system holding
  // the node.
  struct stat info;
  if (source.compare(0, 5, "/dev/") == 0 && stat(source.c_str(), &info) == 0 &&
      S_ISBLK(info.st_mode)) {
    std::string dir = RealPath("/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                               std::to_string(minor(info.st_rdev)));
    if (!dir.empty())
      return dir;
  }
  // Last resort, also reached when the mount table could not be read.
  if (stat("/", &info) == 0)
    return RealPath("/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                    std::to_string(minor(info.st_dev)));
  return std::string();
}

// Gives nullopt both for a fact that is not stored and for one stored as absent. Callers with a
// system source therefore ask FindFact first, so that a stored absence does not fall through to
// the system.
std::optional<std::string> TextFact(Fact fact, const std::string& subject = std::string()) {
  std::optional<FactValue> found = FindFact(fact, subject);
  if (!found)
    return std::nullopt;
  return found->present ? std::optional<std::string>(found->value) : std::nullopt;
}

bool ParseUnsigned(const std::string& text, unsigned long long limit, unsigned long long* value) {
  if (text.empty() || text.size() > 20)
    return false;
  unsigned long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    // The limit is tested after every digit, which keeps the product small for the limits used
    // here. With 0xFFFF, "65536" goes from 6553 to 65536 and is refused.
    result = result * 10 + static_cast<unsigned>(c - '0');
    if (result > limit)
      return false;
  }
  *value = result;
  return true;
}

std::optional<std::string> DmiText(const char* name) {
  return ReadTextAttribute(std::string("/sys/class/dmi/id/") + name);
}

}  // namespace

// Byte 1 holds the page code, bytes 2 and 3 the big-endian length, and the text starts at byte 4:
// 00 80 00 02 followed by "AB" gives "AB". The casts matter where char is signed, since 0x80 would
// otherwise compare as negative.
std::string ParseUnitSerialPage(const std::string& page) {
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80)
    return std::string();
  size_t length = (static_cast<size_t>(static_cast<unsigned char>(page[2])) << 8) |
                  static_cast<unsigned char>(page[3]);
  // At least four bytes are present here, so the subtraction cannot wrap. A page shorter than its
  // stated length gives an empty string.
  if (page.size() - 4 < length)
    return std::string();
  std::string serial = page.substr(4, length);
  size_t zero = serial.find('\0');
  if (zero != std::string::npos)
    serial.resize(zero);
  return serial;
}

std::string ReadDiskSerial(const std::string& block_dir) {
  if (block_dir.empty())
    return std::string();
  // Plain text attributes come first; a missing or empty one falls through to the next and finally
  // to the binary page.
  for (const char* name : {"/device/serial", "/serial"}) {
    std::optional<std::string> serial = ReadTextAttribute(block_dir + name);
    if (serial && !serial->empty())
      return *serial;
  }
  if (std::optional<std::string> page = ReadSmallFile(block_dir + "/device/vpd_pg80"))
    return ParseUnitSerialPage(*page);
  return std::string();
}

std::string RootDiskSerial() {
  if (std::optional<FactValue> found = FindFact(Fact::kRootDiskSerial))
    return found->present ? found->value : std::string();
  return ReadDiskSerial(WholeDiskDirectory(RootBlockDirectory()));
}

std::optional<std::string> SystemManufacturer() {
  if (FindFact(Fact::kSystemManufacturer))
    return TextFact(Fact::kSystemManufacturer);
  return DmiText("sys_vendor");
}

std::optional<std::string> BoardVendor() {
  if (FindFact(Fact::kBoardVendor))
    return TextFact(Fact::kBoardVendor);
  return DmiText("board_vendor");
}

std::optional<std::string> SystemSku() {
  if (FindFact(Fact::kSystemSku))
    return TextFact(Fact::kSystemSku);
  return DmiText("product_sku");
}

std::optional<std::string> CurrentUserName() {
  if (FindFact(Fact::kUserName))
    return TextFact(Fact::kUserName);
  uv_passwd_t record;
  if (uv_os_get_passwd(&record) != 0)
    return std::nullopt;
  // Copied before uv_os_free_passwd releases the record that owns the text.
  std::string name = record.username ? record.username : "";
  uv_os_free_passwd(&record);
  return name;
}

std::string MainModulePath() {
  if (std::optional<FactValue> found = FindFact(Fact::kModulePath))
    return found->present ? found->value : std::string();
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return std::string();
    // readlink neither terminates the text nor reports truncation. A completely filled buffer may
    // hold a cut path, so it is doubled and read again.
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<uint32_t> WindowsVersionNumber() {
  std::optional<std::string> text = TextFact(Fact::kWindowsVersionNumber);
  unsigned long long value = 0;
  if (!text || !ParseUnsigned(*text, UINT32_MAX, &value))
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<FileVersionWords> FileVersion(const std::string& path) {
  std::optional<std::string> text = TextFact(Fact::kFileVersion, path);
  if (!text)
    return std::nullopt;
  unsigned long long parts[4] = {};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = i == 3 ? text->size() : text->find('.', start);
    if (end == std::string::npos ||
        !ParseUnsigned(text->substr(start, end - start), 0xFFFF, &parts[i]))
      return std::nullopt;
    start = end + 1;
  }
  FileVersionWords words;
  words.most_significant = static_cast<uint32_t>(parts[0] << 16 | parts[1]);
  words.least_significant = static_cast<uint32_t>(parts[2] << 16 | parts[3]);
  return words;
}

std::string FileSigner(const std::string& path) {
  return TextFact(Fact::kFileSigner, path).value_or(std::string());
}

}  // namespace xqt::platform
