#pragma once
// Little-endian byte images of fixed record parts. The host is little-endian, so a field's bytes are
// its memory bytes; the writer and reader only keep the position and refuse to run past the end.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace lumetra8 {

static_assert(std::endian::native == std::endian::little, "file images assume a little-endian host");

class TByteWriter {
 public:
  TByteWriter(uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

  template <class T>
  void Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    PutBytes(&value, sizeof(T));
  }
  void PutBytes(const void* src, size_t n) {
    Check(n);
    std::memcpy(m_Data + m_Pos, src, n);
    m_Pos += n;
  }
  void PutZeros(size_t n) {
    Check(n);
    std::memset(m_Data + m_Pos, 0, n);
    m_Pos += n;
  }
  size_t Position() const { return m_Pos; }

 private:
  void Check(size_t n) const {
    if (n > m_Size - m_Pos) throw std::logic_error("record image overflow");
  }
  uint8_t* m_Data;
  size_t m_Size;
  size_t m_Pos = 0;
};

class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

  template <class T>
  void Get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    GetBytes(&value, sizeof(T));
  }
  template <class T>
  T Get() {
    T value;
    Get(value);
    return value;
  }
  void GetBytes(void* dst, size_t n) {
    if (n > m_Size - m_Pos) throw std::logic_error("record image underflow");
    std::memcpy(dst, m_Data + m_Pos, n);
    m_Pos += n;
  }
  void Skip(size_t n) {
    if (n > m_Size - m_Pos) throw std::logic_error("record image underflow");
    m_Pos += n;
  }
  size_t Position() const { return m_Pos; }

 private:
  const uint8_t* m_Data;
  size_t m_Size;
  size_t m_Pos = 0;
};

// Writes and reads a record's fixed part through one field list, so that both directions always agree:
// visit(io, record) calls io(field) for every field in image order.
template <size_t N, class Record, class Visit>
void WriteRecordImage(const Record& record, uint8_t (&image)[N], Visit visit) {
  TByteWriter w(image, N);
  auto put = [&w](const auto& field) { w.Put(field); };
  visit(put, record);
  if (w.Position() != N) throw std::logic_error("record image not filled");
}

template <size_t N, class Record, class Visit>
void ReadRecordImage(const uint8_t (&image)[N], Record& record, Visit visit) {
  TByteReader r(image, N);
  auto get = [&r](auto& field) { r.Get(field); };
  visit(get, record);
}

}  // namespace lumetra8
