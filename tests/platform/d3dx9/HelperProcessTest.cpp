// The shader front ends' helper process: a helper that dies, hangs or reads
// nothing costs one failed call within its time limit, and the next call is
// answered by a fresh helper.
#include <gtest/gtest.h>

#include "d3dx9/shader/source.h"
#include "support/Guard.h"

#include <chrono>
#include <csignal>
#include <future>
#include <string>

#include <unistd.h>

namespace {

// Answers with its process id; "hang" and "die" misbehave.
std::string Serve(const std::string& request)
{
    if (request == "hang")
        for (;;)
            pause();
    if (request == "die")
        kill(getpid(), SIGKILL);
    return std::to_string(getpid());
}

pid_t Answered(d3dx9::HelperProcess& helper)
{
    std::string answer;
    return helper.Call("who", &answer) ? pid_t(std::stol(answer)) : -1;
}

TEST(ShaderHelperProcess, AMisbehavingHelperFailsOneCallAndIsReplaced)
{
    enum class Fault { Dies, Hangs, ReadsNothing };
    const struct {
        Fault fault;
        const char* name;
    } cases[] = {
        {Fault::Dies, "dies"},
        {Fault::Hangs, "hangs"},
        {Fault::ReadsNothing, "reads nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d3dx9::HelperProcess helper(Serve);
        const pid_t first = Answered(helper);
        ASSERT_GT(first, 0);
        EXPECT_EQ(Answered(helper), first) << "one helper serves call after call";

        std::string request = c.fault == Fault::Dies ? "die" : "hang";
        if (c.fault == Fault::ReadsNothing) {
            // Stopped, with a request far larger than the socket holds.
            ASSERT_EQ(kill(first, SIGSTOP), 0);
            request.assign(16u << 20, 'x');
        }
        auto call = std::async(std::launch::async, [&] {
            std::string answer;
            return helper.Call(request, &answer, 500);
        });
        const bool ended = call.wait_for(std::chrono::seconds(testguard::Seconds(20))) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the call outlived its time limit";
        if (!ended)
            kill(first, SIGCONT);  // lets a stuck send finish, so that the test ends
        EXPECT_FALSE(call.get());

        const pid_t next = Answered(helper);
        EXPECT_GT(next, 0) << "no fresh helper after the failed call";
        EXPECT_NE(next, first);
        EXPECT_NE(kill(first, 0), 0) << "the failed helper is still there";
    }
}

}  // namespace
