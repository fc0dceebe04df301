/*
 * Adds up, per report ID and direction, the bits a HID report descriptor lays out, and turns the
 * largest sums into byte lengths. Parse runs a Parser over the bytes once, front to back: global
 * items set the size, count and ID in force, and each input, output or feature item adds a field
 * measured by them. The first fault ends the walk with a text and its offset, and Parse then hands
 * back that text with the lengths still 0. Run must come before the maps and the numbered flag are
 * read.
 */
#include "hid/ReportDescriptor.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace {

// Bounds the kernel's own HID parser applies; a descriptor beyond them is not a real device.
constexpr int kMaxDescriptorSize = 4096;
constexpr std::uint32_t kMaxReportSize = 256;     // bits per field
constexpr std::uint32_t kMaxReportCount = 12288;  // fields per item
constexpr std::uint64_t kMaxReportBits = 16384ull * 8;
constexpr int kMaxGlobalStack = 4;
constexpr int kMaxCollectionDepth = 64;

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };
enum MainTag {
  kInput = 0x8,
  kOutput = 0x9,
  kCollection = 0xA,
  kFeature = 0xB,
  kEndCollection = 0xC
};
enum GlobalTag { kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };
constexpr std::uint8_t kLongItemPrefix = 0xFE;

// These values stay in force from one main item to the next until another global item changes
// them; push and pop save and restore them as a whole.
struct Globals {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;
};

class Parser {
 public:
  // Keeps a pointer into the bytes without copying them, so the array must outlive the parser.
  explicit Parser(const QByteArray& bytes)
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.constData())),
        size_(static_cast<std::size_t>(bytes.size())) {}

  // Returns an empty text on success, otherwise the fault.
  QString Run() {
    if (size_ == 0) return QStringLiteral("empty descriptor");
    if (size_ > static_cast<std::size_t>(kMaxDescriptorSize))
      return QStringLiteral("descriptor longer than %1 bytes").arg(kMaxDescriptorSize);
    std::size_t pos = 0;
    while (pos < size_) {
      const std::uint8_t prefix = data_[pos];
      // Tested before the normal decoding, which would read 0xFE as an item with two data bytes
      // and lose step with the items after it.
      if (prefix == kLongItemPrefix) {
        // Long items carry no report layout; skip them whole, checking their length.
        if (size_ - pos < 3) return Truncated(pos);
        // The 3 covers the prefix, the length byte and the tag byte: a length byte of 5 skips 8
        // bytes.
        const std::size_t length = 3u + data_[pos + 1];
        if (size_ - pos < length) return Truncated(pos);
        pos += length;
        continue;
      }
      static constexpr std::array<std::size_t, 4> kDataSize{0, 1, 2, 4};
      const std::size_t dataSize = kDataSize[prefix & 0x3];
      // Compares what is left instead of adding to pos; pos is below size_ here, so the
      // subtraction cannot wrap.
      if (size_ - pos - 1 < dataSize) return Truncated(pos);
      std::uint32_t value = 0;
      // Little-endian and unsigned: the data bytes 2C 01 give 300, and a single FF gives 255.
      for (std::size_t i = 0; i < dataSize; ++i)
        value |= static_cast<std::uint32_t>(data_[pos + 1 + i]) << (8 * i);
      // For example, prefix 0x95 splits into tag 9, type 1 and size code 1: a report count with
      // one data byte.
      const int type = (prefix >> 2) & 0x3;
      const int tag = prefix >> 4;
      QString fault;
      if (type == kMain)
        fault = Main(tag);
      else if (type == kGlobal)
        fault = Global(tag, value, dataSize);
      // Local items (usages) and reserved items do not change report lengths.
      if (!fault.isEmpty()) return QStringLiteral("%1 at offset %2").arg(fault).arg(pos);
      pos += 1 + dataSize;
    }
    if (depth_ != 0) return QStringLiteral("collection not closed at the end");
    return {};
  }

  int LargestBytes(const std::map<std::uint32_t, std::uint64_t>& reports) const {
    std::uint64_t bits = 0;
    for (const auto& [id, reportBits] : reports) bits = std::max(bits, reportBits);
    // Rounds up to whole bytes, so 9 bits take 2; an empty map gives 0. AddField's limit keeps the
    // result within int.
    return static_cast<int>((bits + 7) / 8);
  }

  // Bits per report ID; key 0 holds fields met while no ID is in force, since Global refuses 0 as
  // a declared ID.
  std::map<std::uint32_t, std::uint64_t> input;
  std::map<std::uint32_t, std::uint64_t> output;
  bool numbered = false;

 private:
  static QString Truncated(std::size_t pos) {
    return QStringLiteral("item cut off by the end of the descriptor at offset %1").arg(pos);
  }

  QString Main(int tag) {
    switch (tag) {
      case kInput:
        return AddField(input);
      case kOutput:
        return AddField(output);
      case kFeature:
        return AddField(feature_);
      case kCollection:
        if (++depth_ > kMaxCollectionDepth) return QStringLiteral("collections nested too deep");
        return {};
      case kEndCollection:
        if (depth_ == 0) return QStringLiteral("end of a collection that was not opened");
        --depth_;
        return {};
      default:
        // Some devices pad their descriptor with zero bytes; the kernel ignores such items too.
        return {};
    }
  }

  // Fields with the same ID add up even when other items lie between them: size 8 and count 64 add
  // 512 bits, or 64 bytes. The product is taken in 64 bits.
  QString AddField(std::map<std::uint32_t, std::uint64_t>& reports) {
    std::uint64_t& bits = reports[globals_.reportId];
    bits += static_cast<std::uint64_t>(globals_.reportSize) * globals_.reportCount;
    if (bits > kMaxReportBits) return QStringLiteral("report too long");
    return {};
  }

  QString Global(int tag, std::uint32_t value, std::size_t dataSize) {
    switch (tag) {
      case kReportSize:
        if (value > kMaxReportSize) return QStringLiteral("report size %1 too large").arg(value);
        globals_.reportSize = value;
        return {};
      case kReportCount:
        if (value > kMaxReportCount) return QStringLiteral("report count %1 too large").arg(value);
        globals_.reportCount = value;
        return {};
      case kReportId:
        if (dataSize == 0 || value == 0 || value > 255)
          return QStringLiteral("invalid report ID %1").arg(value);
        globals_.reportId = value;
        numbered = true;
        return {};
      case kPush:
        if (static_cast<int>(stack_.size()) >= kMaxGlobalStack)
          return QStringLiteral("global item stack overflow");
        stack_.push_back(globals_);
        return {};
      case kPop:
        if (stack_.empty()) return QStringLiteral("pop without push");
        globals_ = stack_.back();
        stack_.pop_back();
        return {};
      default:
        return {};
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  Globals globals_;
  std::vector<Globals> stack_;
  // Summed only so that the length limit applies to feature reports too; Parse does not read it.
  std::map<std::uint32_t, std::uint64_t> feature_;
  int depth_ = 0;
};

}  // namespace

ReportDescriptor ReportDescriptor::Parse(const QByteArray& descriptor) {
  ReportDescriptor result;
  Parser parser(descriptor);
  const QString fault = parser.Run();
  if (!fault.isEmpty()) {
    result.error_ = QStringLiteral("no usable output report: %1").arg(fault);
    return result;
  }
  result.numberedReports_ = parser.numbered;
  const int inputBytes = parser.LargestBytes(parser.input);
  const int outputBytes = parser.LargestBytes(parser.output);
  // The extra byte is for the report ID, counted even when reports are unnumbered: 64 data bytes
  // give 65. Set before the output check, so a descriptor with input reports only still yields
  // this length beside its error.
  result.inputReportByteLength_ = inputBytes > 0 ? inputBytes + 1 : 0;
  if (outputBytes == 0) {
    result.error_ = QStringLiteral("no usable output report: the descriptor declares none");
    return result;
  }
  result.outputReportByteLength_ = outputBytes + 1;
  return result;
}
