#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "MediaFixture.h"
#include "calvane/testing/PluginHarness.h"
#include "media/Library.h"
#include "media/MediaSource.h"
#include "quarn/core/LogCapture.h"
#include "support/ThrownText.h"
#include "support/WaitUntil.h"

using namespace quarn::calvane;
using namespace quarn::calvane::testkit;
using calvane_media::MediaSource;
using testing::HasSubstr;

namespace {

/// A camera that sends one text to each client, and closes the connection if it is told to.
class Camera {
public:
    Camera() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        listen(listener_, 5);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~Camera() {
        Close();
        close(listener_);
    }
    /// Waits for a client.
    void Send(const std::string& text) {
        client_ = accept(listener_, nullptr, nullptr);
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t taken = send(client_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(taken, 0);
            sent += static_cast<std::size_t>(taken);
        }
    }
    void Close() {
        if (client_ >= 0) {
            close(client_);
        }
        client_ = -1;
    }

    std::string url;

private:
    const int listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client_ = -1;
};

std::atomic<bool> isNameServerSilent{false};
std::atomic<int> lookUps{0}; ///< Of camera.test, under way.

class LiveInputTest : public MediaTest {
protected:
    static bool GenerateUntil(PluginHarness& harness, const std::function<bool()>& condition) {
        return WaitUntil([&] { return !harness.Generate() || condition(); });
    }
};

} // namespace

// Takes the place of the C library's, also for FFmpeg.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (std::string(node != nullptr ? node : "") != "camera.test") {
        const auto real = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
        return real(node, service, hints, result);
    }
    ++lookUps;
    while (isNameServerSilent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --lookUps;
    return EAI_AGAIN;
}

TEST_F(LiveInputTest, IsOpenedAgainWhenTheCameraIsBack) {
    MakeFile("b.ts", "-c:v libx264 -g 30 -c:a aac");
    const std::string bytes = folder.Read("b.ts");
    const std::vector<Packet> sent = Probe(folder.Path("b.ts"), "v");
    Camera camera;
    const quarn::core::LogCapture log(quarn::core::LogLevel::Warning);
    PluginHarness harness(Construct<MediaSource>, {{"url", camera.url}, {"format", "mpegts"}});
    CollectingSink& output = harness.ConnectOutput("video");
    const std::int64_t begin = calvane_media::UtcNow();
    for (const std::size_t round : {1U, 2U}) {
        std::future<void> sending = std::async(std::launch::async, [&] {
            camera.Send(bytes);
            camera.Close();
        });
        EXPECT_TRUE(
            GenerateUntil(harness, [&] { return output.GetBuffers().size() == round * sent.size(); }));
        sending.get();
    }
    const std::vector<ReceivedBuffer> received = output.GetBuffers();
    std::int64_t last = begin;
    for (std::size_t i = 0; i != received.size(); ++i) {
        EXPECT_EQ(Md5(received[i].bytes), sent[i % sent.size()].hash);
        EXPECT_EQ(received[i].metadata.Contains("FirstAfterGap"), i == sent.size());
        EXPECT_LE(last, TimeOf(received[i]));
        last = TimeOf(received[i]);
    }
    const auto lines = log.GetLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
        return line.text.find(camera.url + " is lost: End of file; next attempt in 500 ms") == 0;
    }));
}

TEST_F(LiveInputTest, WaitsLongerAfterEachAttemptThatFails) {
    const quarn::core::LogCapture log(quarn::core::LogLevel::Warning);
    PluginHarness harness(Construct<MediaSource>, {{"url", "tcp://127.0.0.1:1"}, {"format", "mpegts"}});
    harness.ConnectOutput("video");
    EXPECT_TRUE(GenerateUntil(harness, [&] {
        const auto lines = log.GetLines();
        return std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.text.find("refused; next attempt in 1000 ms") != std::string::npos;
        });
    }));
}

TEST_F(LiveInputTest, NeverKeepsAStopWaiting) {
    Camera camera; // Takes connections, and says nothing.
    const auto begin = std::chrono::steady_clock::now();
    {
        PluginHarness harness(Construct<MediaSource>,
                              {{"url", camera.url}, {"format", "mpegts"}, {"timeout.ms", "600000"}});
        harness.ConnectOutput("video");
        EXPECT_TRUE(harness.Generate());
        camera.Send("");
        EXPECT_TRUE(harness.Generate());
    }
    // Not a measurement: the library would wait for ten minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

TEST_F(LiveInputTest, StopsWhileNoNameServerAnswers) {
    isNameServerSilent = true;
    const char* const url = "rtsp://camera.test/stream";
    const auto begin = std::chrono::steady_clock::now();
    {
        PluginHarness harness(Construct<MediaSource>, {{"url", url}, {"timeout.ms", "600000"}});
        harness.ConnectOutput("video");
        EXPECT_TRUE(harness.Generate());
        EXPECT_TRUE(WaitUntil([] { return lookUps == 1; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin,
              std::chrono::seconds(15)); // Not a measurement, either.
    const quarn::core::LogCapture log(quarn::core::LogLevel::Warning);
    const auto error = [&] {
        PluginHarness harness(Construct<MediaSource>,
                              {{"url", url}, {"timeout.ms", "300"}, {"reconnect", "0"}});
        return ThrownText([&] { GenerateUntil(harness, [] { return false; }); });
    };
    EXPECT_THAT(error(), HasSubstr("Cannot open rtsp://camera.test/stream: nothing came for 300 ms"));
    isNameServerSilent = false;
    EXPECT_THAT(error(), HasSubstr("no name server answers for camera.test"));
    EXPECT_TRUE(WaitUntil([] { return lookUps == 0; }));
}

TEST_F(LiveInputTest, FailsIfItIsNotToBeOpenedAgain) {
    const quarn::core::LogCapture log(quarn::core::LogLevel::Warning);
    const auto errorOf = [this](const std::string& url, const char* timeout) {
        PluginHarness harness(
            Construct<MediaSource>,
            {{"url", url}, {"format", "mpegts"}, {"reconnect", "0"}, {"timeout.ms", timeout}});
        return ThrownText([&] { GenerateUntil(harness, [] { return false; }); });
    };
    EXPECT_THAT(
        errorOf("tcp://user:secret@127.0.0.1:1", "10000"),
        testing::AllOf(HasSubstr("Cannot open tcp://...@127.0.0.1:1: "), HasSubstr("Connection refused")));
    for (const auto& line : log.GetLines()) {
        EXPECT_THAT(line.text, testing::Not(HasSubstr("secret"))); // Nor does the library log it.
    }
    Camera camera;
    EXPECT_THAT(errorOf(camera.url, "300"), HasSubstr("nothing came for 300 ms"));
    // What has given packets is just over.
    std::future<void> sending = std::async(std::launch::async, [&] {
        camera.Send("");
        camera.Send(folder.Read(MakeFile("b.ts", "-c:v libx264").substr(folder.Path().size() + 1)));
        camera.Close();
    });
    PluginHarness harness(Construct<MediaSource>,
                          {{"url", camera.url}, {"format", "mpegts"}, {"reconnect", "0"}});
    CollectingSink& output = harness.ConnectOutput("video");
    EXPECT_NO_THROW(GenerateUntil(harness, [] { return false; }));
    EXPECT_EQ(output.GetBuffers().size(), 90U);
}
