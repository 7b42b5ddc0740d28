/*
 * The factory makes a player and an output as a pair and keeps a shared pointer to both, so a test
 * can reach them after handing them out. Commands only leave a record: playing() stays false after
 * play() until the test calls emitPlaying(true). What was asked of the player and what it reports
 * are thus driven apart.
 */
#pragma once
// A player that plays nothing: tests drive its events and read what the
// holder and the views asked of it.

#include "media/video_player.h"

#include <QLabel>
#include <QPalette>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::test {

class FakeVideoOutput final : public media::VideoOutput {
public:
    QWidget* createView(QWidget* parent) override
    {
        auto* view = new QLabel(parent);
        view->setObjectName(QStringLiteral("FakeVideoView"));
        // A child label does not fill its background by itself; without this the colour set below
        // would not show.
        view->setAutoFillBackground(true);
        QPalette p = view->palette();
        p.setColor(QPalette::Window, QColor(0x20, 0x80, 0x40));
        view->setPalette(p);
        ++viewsCreated;
        return view;
    }
    int viewsCreated = 0;
};

class FakeVideoPlayer final : public media::VideoPlayer {
public:
    // Records the call before it can fail, so a refused open is counted too. As a coroutine it
    // puts the exception into the task, and the caller meets it on awaiting.
    QCoro::Task<void> open(std::string url, Headers headers) override
    {
        openedUrl = url;
        openedHeaders = headers;
        ++opens;
        if (failOpen) {
            throw std::runtime_error("the stream could not be opened");
        }
        co_return;
    }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    void seek(std::chrono::milliseconds to) override { calls.push_back("seek " + std::to_string(to.count())); }
    // The fraction is cut off, not rounded: 99.9 is recorded as "volume 99".
    void setVolume(double v) override { calls.push_back("volume " + std::to_string(static_cast<int>(v))); }
    void dispose() override
    {
        ++disposals;
        if (failDispose) {
            throw std::runtime_error("dispose failed");
        }
    }
    bool playing() const override { return m_playing; }
    std::chrono::milliseconds position() const override { return {}; }
    std::chrono::milliseconds duration() const override { return std::chrono::seconds(4); }
    std::chrono::milliseconds bufferedPosition() const override { return m_buffered; }
    std::optional<int> videoWidth() const override { return m_width; }

    // Event drivers, as the real player reports them (value first, then signal).
    void emitPlaying(bool v)
    {
        // Set before the signal, so a directly connected slot that asks playing() reads the new
        // value.
        m_playing = v;
        Q_EMIT playingChanged(v);
    }
    void emitBuffered(std::chrono::milliseconds b)
    {
        m_buffered = b;
        Q_EMIT bufferedPositionChanged(b);
    }
    void emitWidth(std::optional<int> w)
    {
        m_width = w;
        Q_EMIT videoWidthChanged(w);
    }

    std::string openedUrl;
    Headers openedHeaders;
    int opens = 0;
    int disposals = 0;
    bool failOpen = false;
    bool failDispose = false;
    std::vector<std::string> calls;

private:
    bool m_playing = false;
    std::chrono::milliseconds m_buffered{0};
    std::optional<int> m_width;
};

class FakePlayerFactory final : public media::VideoPlayerFactory {
public:
    media::CreatedPlayer create() override
    {
        auto player = std::make_shared<FakeVideoPlayer>();
        auto output = std::make_shared<FakeVideoOutput>();
        // The flag is read at creation and stays set: it marks each later player until the test
        // clears it, but none already made.
        if (nextFailsOpen) {
            player->failOpen = true;
        }
        players.push_back(player);
        outputs.push_back(output);
        return {player, output};
    }
    // Needs a create() before it, since back() on an empty vector is undefined.
    FakeVideoPlayer& last() { return *players.back(); }
    std::vector<std::shared_ptr<FakeVideoPlayer>> players;
    std::vector<std::shared_ptr<FakeVideoOutput>> outputs;
    bool nextFailsOpen = false;
};

} // namespace qh::test
