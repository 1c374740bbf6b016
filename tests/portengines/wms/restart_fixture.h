// What the restart tests share: the clean state of the process-wide restart
// flag and notice queue.
#pragma once

#include <gtest/gtest.h>

#include "base/notices.h"
#include "base/request_flags.h"
#include "portengines/wms/service_restart.h"

namespace korvel {

// Starts and ends each test with no restart running and no notice queued.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    restartInProgress.store(false);
    notices().drain();
  }
  void TearDown() override {
    restartInProgress.store(false);
    notices().drain();
  }
};

}  // namespace korvel
