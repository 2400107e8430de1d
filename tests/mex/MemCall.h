// Shared by the gateway tests: calling mem through our host, and a fixture
// that fails a test whose calls leave host arrays or strings behind.
#ifndef MEM_TESTS_MEX_MEMCALL_H
#define MEM_TESTS_MEX_MEMCALL_H

#include "MexHost.h"
#include "tests/support/Platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MemTest {

inline const std::string cUsage =
    " -- The calling syntax is:\n"
    "[spectrum, frequencies] = mem(signal, parms)\n"
    " with <signal> and <spectrum> having dimensions channels x values, and\n"
    " with <parms> being a vector of parameter values:\n"
    " model order,\n"
    " first bin center,\n"
    " last bin center,\n"
    " bin width,\n"
    " evaluations per bin,\n"
    " detrend option (optional, 0: none, 1: mean, 2: linear; defaults to none),\n"
    " frequency (optional, defaults to 1)";

// A signal of `rows` samples per channel, made of a slow ramp and a wobble so
// that channels differ and no fit degenerates.
inline MexHost::ArrayPtr TestSignal(std::size_t rows, std::size_t columns) {
  std::vector<double> values(rows * columns);
  for (std::size_t c = 0; c < columns; ++c)
    for (std::size_t r = 0; r < rows; ++r)
      values[c * rows + r] = 0.01 * static_cast<double>(r) +
                             static_cast<double>((r * 7 + c * 13 + r * r * (c + 1)) % 17) / 17.0 - 0.5;
  return MexHost::Double(rows, columns, values);
}

inline MexHost::CallResult Mem(int nlhs, const mxArray* signal, const std::vector<double>& parms) {
  MexHost::ArrayPtr parmArray = MexHost::Row(parms);
  return MexHost::Call(nlhs, {signal, parmArray.get()});
}

// Every test ends with as many live host arrays and strings as it started with,
// and every call made through Expect... helpers is checked for module faults.
class HostAccounting : public ::testing::Test {
 protected:
  void SetUp() override {
    mArraysBefore = MexHost::LiveArrays();
    mStringsBefore = MexHost::OutstandingStrings();
  }
  void TearDown() override {
    EXPECT_EQ(MexHost::LiveArrays(), mArraysBefore) << "host arrays leaked";
    EXPECT_EQ(MexHost::OutstandingStrings(), mStringsBefore) << "host strings leaked";
  }

 private:
  std::size_t mArraysBefore = 0;
  std::size_t mStringsBefore = 0;
};

// HostAccounting with MEM_SIMD and MEM_THREADS unset before and after each
// test, so that no setting a test makes reaches the next.
class DefaultSettings : public HostAccounting {
 protected:
  void SetUp() override {
    HostAccounting::SetUp();
    ClearSettings();
  }
  void TearDown() override {
    ClearSettings();
    HostAccounting::TearDown();
  }

 private:
  static void ClearSettings() {
    TestPlatform::SetEnvironment("MEM_SIMD", nullptr);
    TestPlatform::SetEnvironment("MEM_THREADS", nullptr);
  }
};

}  // namespace MemTest

#endif
