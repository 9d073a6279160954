#pragma once
// Second-order Linkwitz-Riley low-pass and high-pass sections, designed with the prewarped bilinear
// transform. The channel EQ's crossover bank takes their coefficients; they can also filter one or two
// channels themselves.

#include <cstdint>

class lr_filter {
public:
    virtual ~lr_filter() = default;
    // Thread: audio. Filters one sample of the first channel in place.
    virtual void process(float& sample) noexcept = 0;
    // Thread: audio. Filters one sample of each channel in place.
    virtual void process(float& left, float& right) noexcept = 0;
    virtual void reset() noexcept = 0;
};

class lr2_section : public lr_filter {
public:
    void process(float& sample) noexcept override { run(first, sample); }
    void process(float& left, float& right) noexcept override
    {
        run(first, left);
        run(second, right);
    }
    void reset() noexcept override { first = second = {}; }

    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double a0 = 1.0;
    double a1 = 0.0, a2 = 0.0;

protected:
    struct state {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    // Fills wc, k and d for a cutoff; the derived class sets the numerator.
    struct design {
        double wc, k, d;
    };
    static design prewarp(uint32_t cutoffHz, uint32_t sampleRate);
    void run(state& s, float& sample) noexcept;

    state first;
    state second;
};

class lr2_lpf : public lr2_section {
public:
    lr2_lpf(uint32_t cutoffHz, uint32_t sampleRate);
};

class lr2_hpf : public lr2_section {
public:
    lr2_hpf(uint32_t cutoffHz, uint32_t sampleRate);
};
