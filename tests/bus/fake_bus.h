// A bus of the tests' own on an abstract socket, served by a thread: it
// answers the handshake, Hello and every other call (with its tag and the
// call's member name), and can be told to hold its answers, to stay silent
// in the handshake, or to stop in the middle of a message, which is what a
// frozen or hung bus looks like from outside.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bustest {

class FakeBus {
public:
    explicit FakeBus(std::string tag = "");
    ~FakeBus();
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    std::string Address() const { return "unix:abstract=" + name_; }

    // While held, calls are read and not answered; on release every held
    // call is answered, late.
    void Hold();
    void Release();
    // Whether authentication lines are answered.
    void AnswerHandshake(bool answer) { answerHandshake_ = answer; }

    // The next call is answered with only the first `bytes` of a message of
    // some 4 KiB, the call's own reply or a signal before it, and that
    // connection then hears nothing more.
    enum class Stuck { kReply, kSignal };
    void StopMidMessage(size_t bytes, Stuck what);

private:
    struct Client {
        int fd = -1;
        std::string in;
        bool inMessages = false;
        unsigned hello = 0;
        bool stuck = false;
    };
    void Serve();
    void Read(Client& client);
    void Answer(Client& client, const std::string& message);

    std::string tag_;
    std::string name_;
    int listener_ = -1;
    int wake_ = -1;
    std::atomic<bool> answerHandshake_{true};
    std::mutex mutex_;
    bool holding_ = false;
    bool releasing_ = false;
    bool stopping_ = false;
    size_t stopAfter_ = 0;
    Stuck stuckWith_ = Stuck::kReply;
    std::vector<std::pair<Client*, std::string>> held_;
    std::vector<Client> clients_;
    std::thread thread_;
};

}  // namespace bustest
