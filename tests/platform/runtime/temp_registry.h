// A registry file of its own in a fresh temporary folder, for the duration of a test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zevreg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = dir + "/registry";
        setenv("ZEV_REGISTRY_FILE", file.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZEV_REGISTRY_FILE");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, file;
};
