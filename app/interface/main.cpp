// The application Vardelune.
#include "app/interface/CT5ApplicationEntry.h"

int main(int argc, char** argv) { return CT5ApplicationMain(argc, argv); }
