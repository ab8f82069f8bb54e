// The TLS tests trust the test CA alone (see TestPki.h).

#include "TestPki.h"

int main(int argc, char** argv)
{
    return RunTestsTrustingTheTestCa(argc, argv);
}
