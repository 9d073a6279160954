#include "screens/deck/gui_cpu_meter.h"

#include "audio/native_mixer.h"
#include "foundation/clock.h"
#include "gui/tool_tips.h"
#include "foundation/drawing_utilities.h"
#include "screens/deck/deck_widget_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

bool ParseCPUTicks(std::string_view text, CPUTicks* ticks)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, 4) != "cpu ")
            continue;
        const std::string numbers(line.substr(4));
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        if (std::sscanf(numbers.c_str(), "%llu %llu %llu %llu", &user, &nice, &system, &idle) != 4)
            return false;
        *ticks = CPUTicks{user, nice, system, idle};
        return true;
    }
    return false;
}

float CPULoadBetween(const CPUTicks& a, const CPUTicks& b)
{
    // Counters never run backwards; a reading that does (a counter reset) counts as no time.
    auto delta = [](uint64_t before, uint64_t after) { return after >= before ? after - before : uint64_t(0); };
    const uint64_t system = delta(a.system, b.system);
    const uint64_t busy = delta(a.user, b.user) + delta(a.nice, b.nice);
    const uint64_t idle = delta(a.idle, b.idle);
    const uint64_t total = system + busy + idle;
    if (total == 0)
        return 0.0f;
    return float(busy) / float(total) + float(system) / float(total);
}

CGUICPUMeter::CGUICPUMeter()
{
    NameTask(this, u"CGUICPUMeter");
    // Green up to the red zone, which lights whole from 80 %; 90 % and more is held for five seconds.
    SetZoneCount(2);
    SetZone(0, 0x00D000, 0.0f, true);
    SetZone(1, 0xFF0000, kRedZone, false);
    SetPeakThreshold(kPeakThreshold);
    SetPeakHold(true);
    Start();
}

CGUICPUMeter::CGUICPUMeter(int count, const char16_t* const* names, const char16_t* const* values) : CGUICPUMeter()
{
    SetAttributes(count, names, values);
}

CGUICPUMeter::~CGUICPUMeter()
{
    if (m_file)
        std::fclose(m_file);
}

float CGUICPUMeter::Measure()
{
    m_lastMeasure = GetMilliseconds();
    // Opened once: each reading rewinds the file, and the kernel writes the counters afresh.
    if (m_file && m_openPath != m_path) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_file) {
        m_file = std::fopen(m_path.c_str(), "re");
        m_openPath = m_path;
        if (!m_file)
            return 0.0f;
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    }
    std::rewind(m_file);
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, m_file);
    CPUTicks now;
    if (!ParseCPUTicks(std::string_view(buffer, n), &now))
        return 0.0f;
    const float load = m_first ? 0.0f : CPULoadBetween(m_previous, now);
    m_previous = now;
    m_first = false;
    return std::clamp(load, 0.0f, 1.0f);
}

float CGUICPUMeter::GetUrgency(uint32_t now) { return MillisecondsBetween(m_lastMeasure, now) > 50 ? 1.0f : 0.0f; }

void CGUICPUMeter::Step(float load)
{
    m_ring[m_index] = load;
    m_index = (m_index + 1) % 16;
    float sum = 0.0f;
    for (float v : m_ring)
        sum += v;
    const float mean = sum * 0.0625f;
    SetValue(GetValue() + (mean - GetValue()) * 0.1f);
}

void CGUICPUMeter::Update()
{
    // Drawn only in the first frame of a step and only when the bar would look different: on a still
    // screen the meter alone neither keeps the GUI tick at its full rate nor draws between the frames
    // of a flashing button.
    const uint32_t now = GetMilliseconds();
    const uint32_t step = now / kRedrawGapMs;
    if (step == m_lastStep)
        return;
    m_lastStep = step;
    if (Picture(now) != m_drawnPicture)
        SetDirty(true);
}

int CGUICPUMeter::Picture(uint32_t now) const
{
    return std::max(0, int(std::min(GetShownLevel(now), 1.0f) * float(m_bounds.Width())));
}

void CGUICPUMeter::Run()
{
    Step(Measure());
    const uint32_t now = GetMilliseconds();
    if (MillisecondsBetween(m_lastMissUpdate, now) >= 1000) {
        m_lastMissUpdate = now;
        if (CNativeMixer* mixer = CNativeMixer::Get()) {
            mixer->UpdateRenderMisses();
            ShowRenderMisses(mixer->GetRenderMissSummary());
        }
    }
    // Drawn only when the bar changed: a picture on every run would keep the GUI tick awake.
    if (IsDirty())
        CGUITaskElement::Run();
    else
        SetTimeStamp(now);
}

CToolTipInfo* CGUICPUMeter::GetToolTip()
{
    CToolTipInfo* base = CGUITaskElement::GetToolTip();
    if (m_missSummary.empty())
        return base;
    if (!m_missTip || m_missTipBase != base || m_missTipSummary != m_missSummary) {
        // Built afresh, so the tool tips measure it anew.
        m_missTip = std::make_unique<CToolTipInfo>(base ? base->GetName().c_str() : u"CGUICPUMeter");
        if (base) {
            m_missTip->SetWidth(base->GetWidth());
            for (int i = 0; i < base->GetLineCount(); ++i)
                m_missTip->AddLineData(std::make_unique<CToolTipData>(*base->GetLine(i)));
        }
        m_missTip->AddLine(m_missSummary.c_str(), false);
        m_missTipBase = base;
        m_missTipSummary = m_missSummary;
    }
    return m_missTip.get();
}

void CGUICPUMeter::Draw()
{
    CGUITracker::Draw();
    m_drawnPicture = Picture(GetMilliseconds());
}
