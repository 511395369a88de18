/*
 * Measures how fast messages pass through ThreadSafeMsgIo from the benchmark thread to a consumer
 * thread. The producer writes them in batches, and the consumer reads each batch and adds its size
 * to a shared counter. An iteration ends only when that counter has caught up with everything
 * produced, so draining is timed too.
 */
#include <ioSys/msgIo.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

// Messages of a fixed size pushed through the pipe by one producer and drained by one consumer.
static void BM_MsgIoTwoThreads(benchmark::State &state)
{
  const int msgSize = (int)state.range(0);
  constexpr int MSGS_PER_ITER = 4096;
  ThreadSafeMsgIo io(64 << 10);
  std::vector<char> payload(msgSize, 'p');
  std::atomic<bool> stop{false};
  std::atomic<int64_t> consumed{0};

  std::thread consumer([&] {
    std::vector<char> in(65536);
    while (!stop.load(std::memory_order_relaxed))
    {
      int cnt = 0;
      IGenLoad *r = io.startRead(cnt);
      if (!r)
      {
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < cnt; i++)
      {
        int len = r->beginBlock();
        r->read(in.data(), len);
        r->endBlock();
      }
      io.endRead();
      // Released after endRead and paired with the producer's acquire load.
      consumed.fetch_add(cnt, std::memory_order_release);
    }
  });

  int64_t produced = 0;
  for (auto _ : state)
  {
    int sent = 0;
    while (sent < MSGS_PER_ITER)
    {
      IGenSave *w = io.startWrite();
      int inBatch = 0;
      try
      {
        for (; inBatch < 64 && sent + inBatch < MSGS_PER_ITER; inBatch++)
        {
          // Ends the batch at half the buffer size: a 4096-byte message starts only while tell()
          // is at most 28,670.
          if (w->tell() + msgSize + 2 > (64 << 10) / 2)
            break;
          w->beginBlock();
          w->write(payload.data(), msgSize);
          w->endBlock();
        }
      }
      catch (const IGenSave::SaveException &)
      {
      }
      io.endWrite();
      // inBatch grows only after endBlock, so a message cut short by the exception is not counted.
      sent += inBatch;
      if (!inBatch)
        std::this_thread::yield();
    }
    produced += sent;
    while (consumed.load(std::memory_order_acquire) < produced)
      std::this_thread::yield();
  }
  stop = true;
  consumer.join();
  state.SetItemsProcessed(produced);
  state.SetBytesProcessed(produced * msgSize);
}
BENCHMARK(BM_MsgIoTwoThreads)->Arg(16)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
