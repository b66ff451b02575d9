#include "server/request_gate.h"

#include <thread>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(RequestGate, CloseWaitsForTheRequestsInsideAndLetsNoneIn) {
  RequestGate gate;
  int first = 0, second = 0;
  ASSERT_TRUE(gate.enter(&first));
  gate.leave(&second);                                      // never in: changes nothing
  EXPECT_FALSE(gate.close(std::chrono::milliseconds(10)));  // one still inside
  EXPECT_FALSE(gate.enter(&second));
  std::thread leaving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.leave(&first);
  });
  EXPECT_TRUE(gate.close(std::chrono::seconds(30)));
  leaving.join();
}

}  // namespace
}  // namespace postwick
