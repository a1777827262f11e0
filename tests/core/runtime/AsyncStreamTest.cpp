// Streams: buffering, finishing, errors, and the termination handler that lets a producer
// release what it holds when its consumer stops.
#include "core/runtime/AsyncStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/runtime/ManualExecutor.h"

namespace trevio {
namespace {

// Tasks run on a ManualExecutor only when the test drives it, and cancelling the shared token
// cancels every task started through start.
struct AsyncStreamTest : ::testing::Test {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  CancelTokenRef token = CancelToken::make();

  void start(Task<> task) { spawn(std::move(task), TaskContext{executor, token}); }
};

// Drains the stream until next() yields an empty optional, then records how the loop ended:
// normally, by cancellation, or with the producer's error text.
Task<> collect(AsyncStream<int> stream, std::vector<int>& out, std::string& end) {
  try {
    while (auto value = co_await stream.next()) out.push_back(*value);
    end = "finished";
  } catch (const CancellationError&) {
    end = "cancelled";
  } catch (const std::runtime_error& e) {
    end = e.what();
  }
}

TEST_F(AsyncStreamTest, BuffersWhatArrivesBeforeTheConsumerAndEndsAfterTheBuffer) {
  auto [stream, producer] = AsyncStream<int>::makeStream();
  // Nothing consumes yet, so these values wait in the buffer.
  producer.yield(1);
  producer.yield(2);
  std::vector<int> got;
  std::string end;
  start(collect(stream, got, end));
  executor->runUntilIdle();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  // 3 is buffered before finish, so it is still delivered; finishing ends the stream only after
  // the buffer drains.
  producer.yield(3);
  producer.finish();
  // yield reports false once the stream has finished.
  EXPECT_FALSE(producer.yield(4));  // dropped after finish
  executor->runUntilIdle();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(end, "finished");
}

TEST_F(AsyncStreamTest, AnAlreadyFinishedStreamEndsTheLoopAtOnce) {
  std::vector<int> got;
  std::string end;
  start(collect(AsyncStream<int>::finished(), got, end));
  executor->runUntilIdle();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(end, "finished");
}

TEST_F(AsyncStreamTest, AProducerErrorReachesTheConsumer) {
  auto [stream, producer] = AsyncStream<int>::makeStream();
  std::vector<int> got;
  std::string end;
  start(collect(stream, got, end));
  producer.yield(7);
  // Finishing with an error still delivers the buffered 7 first; the error then reaches the
  // consumer's loop.
  producer.finish(std::make_exception_ptr(std::runtime_error("upload failed")));
  executor->runUntilIdle();
  EXPECT_EQ(got, (std::vector<int>{7}));
  EXPECT_EQ(end, "upload failed");
}

TEST_F(AsyncStreamTest, CancellingTheConsumerRunsTheTerminationHandlerOnce) {
  int released = 0;
  auto stream = AsyncStream<int>::create(
      [&](AsyncStream<int>::Continuation c) { c.setOnTermination([&] { ++released; }); });
  std::vector<int> got;
  std::string end;
  start(collect(std::move(stream), got, end));
  executor->runUntilIdle();
  EXPECT_EQ(released, 0);
  // Cancelling the consumer's task ends its wait with CancellationError and terminates the stream,
  // running the handler exactly once.
  token->cancel();
  executor->runUntilIdle();
  EXPECT_EQ(end, "cancelled");
  EXPECT_EQ(released, 1);
}

TEST_F(AsyncStreamTest, FinishingRunsTheTerminationHandlerAndLateHandlersRunAtOnce) {
  auto [stream, producer] = AsyncStream<int>::makeStream();
  int released = 0;
  producer.setOnTermination([&] { ++released; });
  // finish runs the handler at once, without the executor.
  producer.finish();
  EXPECT_EQ(released, 1);
  // A handler set after termination runs immediately, so a late registration is not lost.
  producer.setOnTermination([&] { ++released; });
  EXPECT_EQ(released, 2);
  EXPECT_TRUE(producer.isTerminated());
}

TEST_F(AsyncStreamTest, YieldsFromAnotherThreadArriveInOrder) {
  auto [stream, producer] = AsyncStream<int>::makeStream();
  std::vector<int> got;
  std::string end;
  start(collect(stream, got, end));
  // The producer handle is copied into the thread; yields made there reach the consumer in order.
  std::thread worker([p = producer] {
    for (int i = 0; i < 1000; ++i) p.yield(i);
    p.finish();
  });
  // runUntil returns true once the predicate holds, that is once the loop has ended.
  EXPECT_TRUE(executor->runUntil([&] { return !end.empty(); }));
  worker.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
}  // namespace trevio
