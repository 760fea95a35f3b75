// A library without the server exports: activation must refuse it clearly.
extern "C" int zev_sample_nothing_here() {
    return 0;
}
