#include "core/session/file_receiver_queue.h"

#include "core/protocol/bytes.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

const Uuid first = *Uuid::parse("00000000-0000-0000-0000-000000000001");
const Uuid second = *Uuid::parse("00000000-0000-0000-0000-000000000002");

std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What came back, from which reply and on which thread; written on the
// receiver's queue, read by the test after a blocking read has waited for it.
struct Answers {
  struct Answer {
    std::string reply;
    ControlMessage message;
    std::string thread;
  };
  FileReceiverQueue::Reply to(std::string reply) {
    return [this, reply](ControlMessage message) {
      std::lock_guard guard(lock);
      answers.push_back(Answer{reply, std::move(message), threadName()});
    };
  }
  std::vector<std::string> replies() {
    std::lock_guard guard(lock);
    std::vector<std::string> names;
    for (const auto& answer : answers) names.push_back(answer.reply);
    return names;
  }
  std::mutex lock;
  std::vector<Answer> answers;
};

class FileReceiverQueueTest : public testing::Test {
protected:
  FileReceiverQueueTest() {
    char pattern[] = "/tmp/zelvo-files-queue-XXXXXX";
    root = mkdtemp(pattern);
    folder = root / "Zelvo";
    files = std::make_unique<FileReceiverQueue>(folder, [](const fs::path&) { return std::nullopt; });
    files->onSaved = [this](const fs::path& saved) {
      std::lock_guard guard(answers.lock);
      savedOn.push_back(saved.filename().string() + " on " + threadName());
    };
  }
  ~FileReceiverQueueTest() override {
    files.reset();
    fs::remove_all(root);
  }

  fs::path root;
  fs::path folder;
  Answers answers;
  std::vector<std::string> savedOn;
  std::unique_ptr<FileReceiverQueue> files;
};

TEST_F(FileReceiverQueueTest, WorkRunsOnItsQueueInOrderAndEachMessageGoesToItsOperationsReply) {
  files->start(first, "one.txt", 4, answers.to("start one"));
  files->start(second, "two.txt", 2, answers.to("start two"));
  files->chunk(FileChunk{first, 0, bytesFrom("ab")}, answers.to("chunk one a"));
  files->chunk(FileChunk{second, 0, bytesFrom("xy")}, answers.to("chunk two"));
  files->chunk(FileChunk{first, 2, bytesFrom("cd")}, answers.to("chunk one b"));
  EXPECT_EQ(files->transferCount(), 0u);

  // Progress and the outcome of each transfer answer the chunk that ended it.
  EXPECT_EQ(answers.replies(), (std::vector<std::string>{"chunk two", "chunk two", "chunk one b", "chunk one b"}));
  ASSERT_EQ(answers.answers.size(), 4u);
  EXPECT_EQ(answers.answers[1].message, ControlMessage(ControlMessage::FileDone{second, "two.txt", std::nullopt}));
  EXPECT_EQ(answers.answers[3].message, ControlMessage(ControlMessage::FileDone{first, "one.txt", std::nullopt}));
  for (const auto& answer : answers.answers) {
    EXPECT_EQ(answer.thread, "zelvo.files");
  }
  EXPECT_EQ(savedOn, (std::vector<std::string>{"two.txt on zelvo.files", "one.txt on zelvo.files"}));
}

TEST_F(FileReceiverQueueTest, CancellingIsSilentAndLeavesNoPart) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<FileReceiverQueue>&)> cancel;
  };
  // Going away last: the queue is gone after it.
  const Case cases[] = {
      {"one", [](auto& f) { f->cancel(first); }},
      {"all", [](auto& f) { f->cancelAll(); }},
      {"by going away", [](auto& f) { f.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files->start(first, "big.bin", 100, answers.to("start"));
    files->chunk(FileChunk{first, 0, bytesFrom("abc")}, answers.to("chunk"));
    ASSERT_EQ(files->transferCount(), 1u);
    ASSERT_TRUE(fs::exists(folder / FileReceiver::partName(first)));
    c.cancel(files);
    if (files) {
      EXPECT_EQ(files->transferCount(), 0u);
    }
    EXPECT_TRUE(answers.replies().empty());
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

}  // namespace
}  // namespace zelvo
