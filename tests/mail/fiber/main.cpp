// The fiber tests trust the test CA alone, as the TLS tests do (see
// TestPki.h), and measure every fiber's stack.

#include "CheckFiber.h"
#include "TestPki.h"

int main(int argc, char** argv)
{
    TCheckFiber::MeasureStacks(true);
    return RunTestsTrustingTheTestCa(argc, argv);
}
