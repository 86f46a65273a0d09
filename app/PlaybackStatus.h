#pragma once
// What the player's requests about playback are answered from: whether audio plays, and how much
// of it has played. The main window hands PlayerIpc one that asks the engine; tests hand it
// values of their own.
class PlaybackStatus {
public:
    virtual ~PlaybackStatus() {}
    virtual bool IsPlaying() const = 0;
    // Milliseconds of audio since playback began.
    virtual long long PlayedMilliseconds() const = 0;
};
