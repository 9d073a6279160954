#pragma once
// CGUICalibrator ("Calibrator A", "Calibrator B"; tag "CGUICalibrator"): a square oscilloscope for the
// control signal of a timecode record. The stereo samples it is given are plotted as an X-Y figure
// (left across, right up) in green on a scope bitmap; every draw fades the trace by a sixteenth and
// lays a faint grid every 32 pixels, then prints the control vinyl's type and the noise-floor
// threshold. It draws only after new samples arrived, at most every 30 ms.
// Thread: main, except AddSamples (any thread; it drops the samples while a draw holds the bitmap).

#include "gui/gui_task_element.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class COffscreenBitmap;
class CTurntableDecoder;

class CGUICalibrator : public CGUITaskElement {
public:
    static constexpr uint32_t kTrace = 0x00FF00;
    static constexpr uint32_t kGrid = 0x000400;
    static constexpr uint32_t kText = 0x6699CC;

    CGUICalibrator();
    CGUICalibrator(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUICalibrator() override;

    // "key" (kept), "width" and "height" (100 each unless given): the scope's size.
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    // Marks the scope dirty once new samples arrived.
    void Update() override;
    void SetSize(int32_t width, int32_t height) override;
    // Every 30 ms at most while visible and dirty; else -10.
    float GetUrgency(uint32_t now) override;

    void SetDecoder(CTurntableDecoder* decoder) { m_decoder = decoder; }
    CTurntableDecoder* GetDecoder() const { return m_decoder; }
    void SetThreshold(float dB) { m_threshold = dB; }
    float GetThreshold() const { return m_threshold; }
    // Zoom z plots the samples shifted right by 8 - z bits; z is held to -7..8 (shifts 15 to 0, all a
    // 16-bit sample can take).
    static constexpr int kMinZoom = -7;
    static constexpr int kMaxZoom = 8;
    void SetZoom(int zoom) { m_shift = 8 - (zoom < kMinZoom ? kMinZoom : (zoom > kMaxZoom ? kMaxZoom : zoom)); }
    int GetZoom() const { return 8 - m_shift; }
    // `pairs` interleaved signed 16-bit left/right pairs.
    void AddSamples(const int16_t* samples, int pairs);
    bool HasNewSamples() const { return m_newSamples; }
    // The scope's own pixels (0xRRGGBB), row by row; null before it has a size.
    const uint32_t* GetScopePixels();
    int GetScopeRowPixels() const;
    const std::u16string& GetKey() const { return m_key; }

    // The texts a draw shows: the control-vinyl type (top left), the deck's time (below it; empty when the
    // position has not moved since the last draw), the platter speed in revolutions per minute (top right)
    // and the threshold (bottom left). Without a decoder only the threshold.
    struct Lines {
        std::u16string type, time, speed, threshold;
    };
    Lines MakeLines();

private:
    void MakeBitmap();

    std::mutex m_lock;
    std::unique_ptr<COffscreenBitmap> m_scope;
    CTurntableDecoder* m_decoder = nullptr;
    float m_threshold = 0.0f;
    int m_shift = 8;
    bool m_newSamples = false;
    double m_lastPositionMs = -1.0;
    std::u16string m_key;
};
