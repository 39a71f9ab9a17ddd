// A loadable module that is no device access component: it lacks the entry points.
extern "C" int FwuNotAComponent() {
  return 0;
}
