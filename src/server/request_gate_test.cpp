#include "server/request_gate.h"

#include <thread>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(RequestGate, CloseWaitsForTheRequestsInsideAndLetsNoneIn) {
  RequestGate gate;
  auto pass = std::make_unique<GatePass>(gate);
  ASSERT_TRUE(*pass);
  EXPECT_FALSE(gate.close(std::chrono::milliseconds(10)));  // one still inside
  EXPECT_FALSE(GatePass(gate));
  std::thread leaving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pass.reset();
  });
  EXPECT_TRUE(gate.close(std::chrono::seconds(30)));
  leaving.join();
}

}  // namespace
}  // namespace postwick
