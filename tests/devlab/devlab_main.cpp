// The test program the device lab runs inside its guest. Port names resolve in the guest's
// own /dev, whose serial devices are all models of the lab; on any other machine the program
// refuses to run, so that it can never reach a real port.
#include "lab.h"
#include "test_env.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

const std::filesystem::path& TestDeviceDir() {
    static const std::filesystem::path dev = "/dev";
    return dev;
}

int main(int argc, char** argv) {
    if (!InDeviceLab()) {
        std::puts("devlab_guest_test runs only inside the device lab's guest: ctest -L devlab");
        return 77;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // The part that runs as an ordinary user is started by the lab's own test, which reports.
    if (!RunsAsOrdinaryUser()) Lab::Get().Exit(result);
    return result;
}
