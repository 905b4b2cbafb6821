// Standard output of the test process captured to a file, for tests that
// watch what the unit prints from threads running in the test itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace ut {

// Standard output goes to a file while the object lives; text() reads it.
// At the end the file is copied to the real standard output, so that test
// failures reported meanwhile still show. The file has no name: it is read
// through its descriptor.
class Stdout_Capture {
public:
    Stdout_Capture()
    {
        fflush(stdout);
        char name[] = "/tmp/ut-stdout-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ >= 0) unlink(name);
        saved_ = dup(1);
        if (fd_ >= 0) dup2(fd_, 1);
        setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    ~Stdout_Capture()
    {
        std::string all = text();
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        if (fd_ >= 0) close(fd_);
        fwrite(all.data(), 1, all.size(), stdout);
        fflush(stdout);
    }
    Stdout_Capture(const Stdout_Capture&) = delete;
    Stdout_Capture& operator=(const Stdout_Capture&) = delete;

    std::string text() const
    {
        fflush(stdout);
        std::string s;
        char b[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(fd_, b, sizeof b, at);
            if (n <= 0) break;
            s.append(b, static_cast<size_t>(n));
            at += n;
        }
        return s;
    }
    size_t count(const std::string& what) const
    {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
        return n;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
};

}  // namespace ut
