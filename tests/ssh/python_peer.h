// Runs a helper script of the tests under Debian's own Python, which has Paramiko.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// The script's standard output; input is handed over on its standard input.
inline std::string RunPython(const std::string& scriptAndArgs, const std::string& input = "") {
    char path[] = "/tmp/zev-ssh-input-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(fd, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    std::string command =
        "/usr/bin/python3 " + std::string(ZEV_SSH_TEST_DIR) + "/" + scriptAndArgs + " < " + path;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int status = pclose(p);
        EXPECT_EQ(status, 0) << command;
    }
    unlink(path);
    return out;
}
