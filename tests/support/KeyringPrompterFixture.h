#pragma once
// Cases that meet the keyring's prompts, over the fixture Base they need
// otherwise: they run only inside with-keyring.sh, against the test's own
// keyring (TestKeyring.h), with a prompter stand-in that dismisses and
// counts every prompt (PrompterStandIn.h). The stand-in is made after
// Base::SetUp and gone before Base::TearDown: it answers the daemon in the
// application's event loop, and Base may be what makes and ends the
// application.

#include "PrompterStandIn.h"
#include "TestKeyring.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/types.h>

template <class Base>
class WithKeyringPrompter : public Base {
public:
    void SetUp() override
    {
        Base::SetUp();
        if (!InsideTestKeyring())
            GTEST_SKIP() << "runs inside with-keyring.sh, against a keyring of its own";
        pid_t daemon = 0;
        ASSERT_TRUE(IsTheTestsKeyring(daemon));
        Prompter = std::make_unique<PrompterStandIn>();
        ASSERT_TRUE(Prompter->Registered());
    }

    void TearDown() override
    {
        Prompter.reset();
        Base::TearDown();
    }

    std::unique_ptr<PrompterStandIn> Prompter;
};
