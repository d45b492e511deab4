// The realm tests run only beside the realm that ./run starts for them (realm.sh, with-realm.sh).
#pragma once

#include <gtest/gtest.h>

#include "RealmPeer.h"

#define SKIP_WITHOUT_REALM()                                            \
    do {                                                                \
        if (!::negauth::wine::RealmIsUp()) {                            \
            GTEST_SKIP() << "no realm: run through ./run test windows"; \
        }                                                               \
    } while (false)
