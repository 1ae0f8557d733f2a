#pragma once
// RingBuffer<T>: the core's sliding window. A power-of-two ring addressed by two
// free-running 64-bit counters (head: next back slot, tail: oldest element), so a
// counter may wrap through zero and is reduced to a slot only by masking.
//
// The logical capacity follows the capacity rule (16 for 0, else the smallest
// power of two strictly greater than n). Storage is allocated lazily and doubled
// as elements arrive, never beyond the logical capacity, so a huge period on a
// short series costs only what the series holds. Slot placement is the same as
// with full storage: an element with counter c lives at c & (storage size - 1),
// and once storage reaches the capacity the ring behaves exactly like a
// fixed-size one (append-only windows overwrite their oldest slots).
//
// Growth lives in a cold, out-of-line function that takes plain values and
// returns the new storage, so push_back/push_front stay a compare, a store and
// two increments that inline into row loops without the ring's counters
// escaping to memory.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::utils {

template <class T>
class RingBuffer {
 public:
  // Capacity rule: 16 for 0, otherwise the smallest power of two > n.
  static std::size_t capacity_for(std::size_t n) {
    if (n == 0) return 16;
    if (n >= (std::size_t{1} << 63)) throw CoreError("capacity overflow");
    return std::bit_ceil(n + 1);
  }

  explicit RingBuffer(std::size_t n) : cap_(capacity_for(n)) { check_allocation(cap_, sizeof(T)); }

  // Throws what the constructor throws for n, without building a ring.
  static void check_capacity(std::size_t n) { check_allocation(capacity_for(n), sizeof(T)); }
  RingBuffer() : RingBuffer(0) {}

  RingBuffer(const RingBuffer& o)
      : buf_(o.size_ == 0 ? nullptr : std::make_unique<T[]>(o.size_)),
        size_(o.size_), smask_(o.smask_), limit_(o.limit_), cap_(o.cap_),
        head_(o.head_), tail_(o.tail_), len_(o.len_) {
    std::copy(o.buf_.get(), o.buf_.get() + o.size_, buf_.get());
  }
  RingBuffer(RingBuffer&&) noexcept = default;
  RingBuffer& operator=(const RingBuffer& o) {
    if (this != &o) *this = RingBuffer(o);
    return *this;
  }
  RingBuffer& operator=(RingBuffer&&) noexcept = default;
  ~RingBuffer() = default;

  // Conversion from an owned vector: element j goes to slot j; head = len = size.
  static RingBuffer from(std::vector<T> v) {
    RingBuffer r(v.size());
    const std::size_t n = v.size();
    if (n > 0) {
      std::size_t s = std::bit_ceil(n);
      if (s > r.cap_) s = r.cap_;
      r.buf_ = std::make_unique<T[]>(s);
      std::copy(v.begin(), v.end(), r.buf_.get());
      r.set_size(s);
    }
    r.head_ = n;
    r.len_ = n;
    return r;
  }

  std::size_t capacity() const { return cap_; }
  std::size_t mask() const { return cap_ - 1; }
  std::uint64_t head() const { return head_; }
  std::uint64_t tail() const { return tail_; }
  std::size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }

  void push_back(T x) {
    reserve_one();
    buf_[head_ & smask_] = x;
    ++head_;
    ++len_;
  }

  void push_front(T x) {
    reserve_one();
    --tail_;
    buf_[tail_ & smask_] = x;
    ++len_;
  }

  std::optional<T> pop_front() {
    if (len_ == 0) return std::nullopt;
    T v = buf_[tail_ & smask_];
    ++tail_;
    --len_;
    return v;
  }

  std::optional<T> pop_back() {
    if (len_ == 0) return std::nullopt;
    --head_;
    --len_;
    return buf_[head_ & smask_];
  }

  std::optional<T> front() const {
    if (len_ == 0) return std::nullopt;
    return buf_[tail_ & smask_];
  }
  std::optional<T> back() const {
    if (len_ == 0) return std::nullopt;
    return buf_[(head_ - 1) & smask_];
  }
  std::optional<T> get(std::size_t i) const {
    if (i >= len_) return std::nullopt;
    return buf_[(tail_ + i) & smask_];
  }
  // Unchecked access; callers index with i < len().
  const T& operator[](std::size_t i) const { return buf_[(tail_ + i) & smask_]; }
  T& operator[](std::size_t i) { return buf_[(tail_ + i) & smask_]; }

  // Front-to-back iteration over indices 0 .. len-1.
  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const RingBuffer* r, std::size_t i) : r_(r), i_(i) {}
    const T& operator*() const { return (*r_)[i_]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++i_; return t; }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
   private:
    const RingBuffer* r_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, len_}; }
  const RingBuffer& iter() const { return *this; }

  // Slots of storage currently held (for memory checks).
  std::size_t storage_size() const { return size_; }

 private:
  // Makes room for one more element: doubles storage while it is below the
  // capacity and would be overrun; at full capacity nothing moves. `limit_` is
  // the storage size, or the largest size_t once storage reached the capacity,
  // so the test is a single compare.
  void reserve_one() {
    if (len_ >= limit_) [[unlikely]] {
      const Storage g = grown(buf_.get(), size_, smask_, cap_, tail_, len_);
      (void)buf_.release();  // grown() has freed it
      buf_.reset(g.data);
      set_size(g.size);
    }
  }

  void set_size(std::size_t s) {
    size_ = s;
    smask_ = s - 1;
    limit_ = s == cap_ ? static_cast<std::size_t>(-1) : s;
  }

  struct Storage {
    T* data;
    std::size_t size;
  };

  // Doubled storage (at most `cap`) holding the `len` elements from counter
  // `tail` at their slots under the new mask. `old` is freed only once the new
  // storage is filled, so a failed allocation leaves the ring unchanged.
  [[gnu::cold]] [[gnu::noinline]] static Storage grown(T* old, std::size_t old_size, std::size_t old_mask,
                                                       std::size_t cap, std::uint64_t tail, std::size_t len) {
    std::size_t new_size = old_size == 0 ? (cap < 8 ? cap : 8) : old_size * 2;
    if (new_size > cap) new_size = cap;
    std::unique_ptr<T[]> nb = std::make_unique<T[]>(new_size);
    const std::size_t nmask = new_size - 1;
    for (std::size_t i = 0; i < len; ++i) {
      const std::uint64_t c = tail + i;
      nb[c & nmask] = old[c & old_mask];
    }
    delete[] old;
    return {nb.release(), new_size};
  }

  std::unique_ptr<T[]> buf_;
  std::size_t size_ = 0;
  std::size_t smask_ = 0;
  std::size_t limit_ = 0;
  std::size_t cap_;
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::size_t len_ = 0;
};

// Puts x in front of a window used newest first, dropping its oldest value
// beyond `cap` values.
template <class T>
void push_newest(RingBuffer<T>& window, T x, std::size_t cap) {
  window.push_front(x);
  if (window.len() > cap) window.pop_back();
}

// The last n values of a stream, for reading the value pushed n pushes back:
// while fewer than n values have come, `fill` appends; from then on `exchange`
// swaps the oldest value for the new one in place. A plain circular array with
// one index, so a step costs a load, a store and an index update. Storage grows
// with the values pushed (doubling, never beyond n), so a huge n on a short
// series costs only what the series holds.
template <class T>
class DelayLine {
 public:
  explicit DelayLine(std::size_t n) : n_(n) {}

  DelayLine(const DelayLine& o)
      : data_(o.cap_ == 0 ? nullptr : std::make_unique<T[]>(o.cap_)), cap_(o.cap_), size_(o.size_), pos_(o.pos_),
        n_(o.n_) {
    std::copy(o.data_.get(), o.data_.get() + o.size_, data_.get());
  }
  DelayLine(DelayLine&&) noexcept = default;
  DelayLine& operator=(const DelayLine& o) {
    if (this != &o) *this = DelayLine(o);
    return *this;
  }
  DelayLine& operator=(DelayLine&&) noexcept = default;
  ~DelayLine() = default;

  std::size_t delay() const { return n_; }
  // Values held: those pushed so far, at most n.
  std::size_t size() const { return size_; }
  // Whether n values have come (at once for n = 0).
  bool full() const { return size_ == n_; }

  // Before the line is full: appends x.
  void fill(T x) {
    if (size_ == cap_) [[unlikely]] {
      const std::size_t c = grown_capacity(cap_, n_);
      T* nb = grown(data_.get(), size_, c);
      (void)data_.release();  // grown() has freed it
      data_.reset(nb);
      cap_ = c;
    }
    data_[size_] = x;
    ++size_;
  }

  // Once the line is full: for k < count, f(k, old, x[k]) with old what
  // exchange(x[k]) returns, in order. The slots are walked in runs without a
  // wrap, and the line's fields stay out of memory until the end.
  template <class F>
  void exchange_block(const T* x, std::size_t count, F&& f) {
    if (n_ == 0) {
      for (std::size_t k = 0; k < count; ++k) f(k, x[k], x[k]);
      return;
    }
    T* const d = data_.get();
    std::size_t pos = pos_;
    std::size_t k = 0;
    while (k < count) {
      const std::size_t m = std::min(count - k, n_ - pos);
      for (std::size_t j = 0; j < m; ++j) {
        const T old = d[pos + j];
        d[pos + j] = x[k + j];
        f(k + j, old, x[k + j]);
      }
      k += m;
      pos += m;
      if (pos == n_) pos = 0;
    }
    pos_ = pos;
  }

  // The i-th oldest value held (i < size()).
  const T& operator[](std::size_t i) const {
    const std::size_t at = pos_ + i;
    return data_[at < size_ ? at : at - size_];
  }

  // Once the line is full: returns the value pushed n pushes before x (x itself
  // for n = 0) and keeps x in its place.
  T exchange(T x) {
    if (n_ == 0) return x;
    const T old = data_[pos_];
    data_[pos_] = x;
    pos_ = pos_ + 1 == n_ ? 0 : pos_ + 1;
    return old;
  }

 private:
  // Doubling, from 8, capped at n.
  static std::size_t grown_capacity(std::size_t cap, std::size_t n) {
    const std::size_t c = cap == 0 ? 8 : cap * 2;
    return c > n || c < cap ? n : c;
  }

  // New storage of c slots holding the `size` values of `old`, which is freed
  // once the copy is made (a failed allocation leaves it in place). Out of line
  // and on plain values, so the line's own fields never escape to memory.
  [[gnu::cold]] [[gnu::noinline]] static T* grown(T* old, std::size_t size, std::size_t c) {
    check_allocation(c, sizeof(T));
    std::unique_ptr<T[]> nb = std::make_unique<T[]>(c);
    std::copy(old, old + size, nb.get());
    delete[] old;
    return nb.release();
  }

  std::unique_ptr<T[]> data_;
  std::size_t cap_ = 0;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;  // slot of the oldest value once full
  std::size_t n_;
};

}  // namespace tessaline::utils
