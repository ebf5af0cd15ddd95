// pool.h - an ordered pool of worker threads: jobs go in from one thread,
// up to `workers` threads (at most one a core) work on them at once, and
// their results come out in the order the jobs went in. A result is delivered by the thread that finished
// the job next in line, under the pool's lock, so deliveries never overlap.
//
// The workers take no signals: a signal always interrupts the main
// thread, wherever it waits. Where there are no threads (the web page's
// build), each job is worked and delivered within put().
//
// At most `limit` jobs are in flight (waiting, being worked on, or done and
// waiting for their turn): put() waits for room, so the memory a writer
// holds stays bounded however long the recording.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pc98 {

template <class Job, class Result>
class OrderedPool {
 public:
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  static constexpr bool kThreads = false;
#else
  static constexpr bool kThreads = true;
#endif

  // `work` turns a job into its result on a worker thread; `deliver` takes
  // the results in order.
  OrderedPool(unsigned workers, size_t limit, std::function<Result(Job&)> work, std::function<void(Result&)> deliver)
      : limit_(std::max<size_t>(limit, 1)), work_(std::move(work)), deliver_(std::move(deliver)) {
    if (!kThreads) return;
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);  // the threads start with every signal blocked
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < std::clamp(cores, 1u, std::max(workers, 1u)); ++i)
      workers_.emplace_back([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
  }
  ~OrderedPool() { finish(); }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  void put(Job job) {
    if (!kThreads) {
      Result result = work_(job);
      deliver_(result);
      peak_ = 1;
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return in_flight_ < limit_; });
    waiting_.push_back({next_seq_++, std::move(job)});
    ++in_flight_;
    peak_ = std::max(peak_, in_flight_);
    ready_.notify_one();
  }

  // Works off and delivers every job put, then ends the threads.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      ready_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // The most jobs that were ever in flight at once.
  size_t peak_in_flight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }

 private:
  void run() {
    for (;;) {
      std::pair<uint64_t, Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
      }
      Result result = work_(job.second);
      job.second = Job{};  // what the job held is not needed any more
      std::lock_guard<std::mutex> lock(mutex_);
      done_.emplace(job.first, std::move(result));
      for (auto it = done_.begin(); it != done_.end() && it->first == next_deliver_; it = done_.erase(it)) {
        deliver_(it->second);
        ++next_deliver_;
        --in_flight_;
      }
      room_.notify_all();
    }
  }

  const size_t limit_;
  std::function<Result(Job&)> work_;
  std::function<void(Result&)> deliver_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::pair<uint64_t, Job>> waiting_;  // not yet taken by a worker
  std::map<uint64_t, Result> done_;               // worked, waiting for their turn
  uint64_t next_seq_ = 0, next_deliver_ = 0;
  size_t in_flight_ = 0, peak_ = 0;
  bool closing_ = false;
};

}  // namespace pc98
