// Work on a list of items done ahead on other threads and handed over in
// the list's order: the next disks opened, decoded and checked while the
// flow is busy with the one before them.
//
// Items 0 to count - 1 are done by `work`, each on one of the threads, in
// the order of the list as far as the threads go. At most `window` items
// are held at once: those in work, and those done and not yet taken. The
// taker takes them in order, and does one that no thread has begun itself,
// in its place in the window, rather than wait for a thread to wake for
// it. An item that may not be done ahead (`ahead` says no: a disk whose
// medium the user may change) is left to the taker, who does it when it
// comes to it, as it does every item when there is no thread. What `work` throws is thrown again to
// the taker of that item. Nothing of the work after the taker's item is seen before it is taken, so
// that what the taker does and says is the same for every number of threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

template <typename Result>
class ReadAhead {
 public:
  using Work = std::function<Result(size_t)>;
  using Ahead = std::function<bool(size_t)>;

  // No thread is started for fewer than one item or a window of none; a
  // thread the system will not start leaves its share to the others.
  ReadAhead(size_t count, size_t threads, size_t window, Work work, Ahead ahead)
      : count_(count), window_(window), work_(std::move(work)), ahead_(std::move(ahead)) {
    if (count_ == 0 || window_ == 0) return;
    slots_.resize(window_);
    threads = std::min({threads, window_, count_});
    threads_.reserve(threads);
    try {
      for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // The ones started do the work.
    } catch (...) {
      Stop();
      throw;
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // What is in work is finished, and what was done and not taken dropped.
  ~ReadAhead() { Stop(); }

  // The item `i` done ahead, once it is done, or done here on the taker's
  // thread where no thread has begun it; none for an item the taker does
  // itself: one that is not done ahead, one taken already, or any when no
  // thread runs. Items before `i` not taken are dropped.
  std::optional<Result> Take(size_t i) {
    std::optional<Slot> taken;
    std::vector<Slot> dropped;
    {
      std::unique_lock lock(mutex_);
      if (threads_.empty() || i < base_ || i >= count_) return std::nullopt;
      // The items before it are dropped: those claimed finished first
      // where they are in work, the others never claimed.
      size_t claimed = next_;
      next_ = std::max(next_, i);
      for (; base_ < i; ++base_) {
        if (base_ >= claimed) continue;
        done_.wait(lock, [&] { return slots_[base_ % window_].done; });
        dropped.push_back(std::exchange(slots_[base_ % window_], Slot{}));
      }
      if (!dropped.empty()) more_.notify_all();
      // Not yet claimed: one not done ahead is the taker's to do; any other
      // the taker does itself, in its place in the window, rather than wait
      // for a thread to wake for it.
      if (i == next_) {
        bool own = !ahead_(i);
        ++next_;
        if (own) {
          base_ = next_;
          more_.notify_one();
          return std::nullopt;
        }
        lock.unlock();
        return DoHere(i, dropped);
      }
      done_.wait(lock, [&] { return slots_[i % window_].done; });
      taken = std::exchange(slots_[i % window_], Slot{});
      base_ = i + 1;
    }
    more_.notify_one();  // the room of one item
    dropped.clear();     // out of the lock
    if (taken->thrown) std::rethrow_exception(taken->thrown);
    return std::move(taken->result);  // none for one passed over
  }

  // The number of threads that do the work.
  size_t Threads() const { return threads_.size(); }

 private:
  struct Slot {
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr thrown;
  };

  // Item `i`, claimed by the taker, done on its thread; it leaves the
  // window when it is done.
  std::optional<Result> DoHere(size_t i, std::vector<Slot>& dropped) {
    dropped.clear();
    struct Leave {
      ReadAhead& ahead;
      size_t i;
      ~Leave() {
        {
          std::lock_guard lock(ahead.mutex_);
          ahead.base_ = i + 1;
        }
        ahead.more_.notify_one();
      }
    } leave{*this, i};
    return work_(i);
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The next item that may be done ahead, within the window; one that
      // may not is passed over, done and empty, for the taker to do.
      more_.wait(lock, [&] {
        while (next_ < count_ && next_ - base_ < window_ && !ahead_(next_)) {
          slots_[next_++ % window_].done = true;
          done_.notify_all();
        }
        return stop_ || (next_ < count_ && next_ - base_ < window_);
      });
      if (stop_) return;
      size_t i = next_++;
      lock.unlock();
      Slot slot;
      try {
        slot.result.emplace(work_(i));
      } catch (...) {
        slot.thrown = std::current_exception();
      }
      slot.done = true;
      lock.lock();
      slots_[i % window_] = std::move(slot);
      done_.notify_all();
    }
  }

  const size_t count_, window_;
  const Work work_;
  const Ahead ahead_;
  std::mutex mutex_;
  std::condition_variable more_;  // room in the window, or the end
  std::condition_variable done_;  // an item done
  // Items before base_ are taken or dropped; those from base_ to next_ are
  // claimed (in work or done, or passed over as not done ahead).
  size_t base_ = 0, next_ = 0;
  std::vector<Slot> slots_;  // item i in slot i % window_
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
