// A library that loads but offers no SQLConfigDataSource.
extern "C" __attribute__((visibility("default"))) int SQLGetConfigMode(unsigned short* mode) {
    *mode = 0;
    return 1;
}
