// Stand-in for libodbcinst: appends one line per SQLConfigDataSource call to the file named by
// ORV_FAKE_ODBCINST_LOG ("request<TAB>driver<TAB>attribute list in hex, through its final NUL")
// and answers with the next character of ORV_FAKE_ODBCINST_ANSWERS ('1' success, else failure;
// success when the answers run out).
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int
SQLConfigDataSource(void*, unsigned short request, const char* driver, const char* attributes) {
    static int call = 0;
    const char* logPath = std::getenv("ORV_FAKE_ODBCINST_LOG");
    if (FILE* log = logPath ? std::fopen(logPath, "a") : nullptr) {
        std::fprintf(log, "%u\t%s\t", request, driver ? driver : "(null)");
        const char* p = attributes;
        while (*p)
            p += std::strlen(p) + 1;
        for (const char* c = attributes; c <= p; ++c)
            std::fprintf(log, "%02x", static_cast<unsigned char>(*c));
        std::fprintf(log, "\n");
        std::fclose(log);
    }
    const char* answers = std::getenv("ORV_FAKE_ODBCINST_ANSWERS");
    const int index = call++;
    if (!answers || static_cast<int>(std::strlen(answers)) <= index) return 1;
    return answers[index] == '1';
}
