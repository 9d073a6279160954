/*
 * Plays a two-paddle ball game inside a layout element, with each deck's play position moving one
 * paddle. Draw drives it: it serves, reads the decks, steps the ball by elapsed time and paints.
 * After a full frame (phase 0) the work rotates through right paddle (1), left paddle (2) and ball
 * with simulation (3), then back to 1. A ball speed of 0 is the shared signal that a point has
 * ended, and the next Draw serves again unless the game is over. Show puts the decks into relative
 * mode for play, and Hide posts messages that restore their earlier modes.
 */
#include "screens/deck/gui_pong_game.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Indexed by the ball's angle, where 0 is the flattest path and 2 the steepest. At speed 10, angle
// 0 moves 8.7 pixels across and 2.4 down per step, angle 2 moves 5.7 and 6.8.
constexpr float kXTable[3] = {0.87f, 0.71f, 0.57f};
constexpr float kYTable[3] = {0.24f, 0.5f, 0.68f};
constexpr int kStepMs = 20;

}  // namespace

// ---- Paddle

void CPongPaddle::SetPosition(int newX, int newY)
{
    x = std::min(newX, m_field->width - width);
    y = newY;
    // Filling the whole history makes a placement count as no motion; MoveTo leaves it alone so
    // that TakeMotion can see the move.
    for (int& h : m_history)
        h = newY;
}

// The inner max keeps the clamp range valid when the field is shorter than the paddle.
void CPongPaddle::MoveTo(int newY) { y = std::clamp(newY, 0, std::max(0, m_field->height - height)); }

// Returns the movement since the previous call, positive when the paddle went up (smaller y). It
// must run once per ball step: going from y 100 to 90 gives 10, and a second call without a move
// gives 0.
int CPongPaddle::TakeMotion()
{
    const int previous = m_history[(m_historyIndex + 2) % 3];
    m_history[m_historyIndex] = y;
    m_historyIndex = (m_historyIndex + 1) % 3;
    return previous - y;
}

// ---- Ball

float CPongBall::StepX() const { return float(speed) * dxFactor * kXTable[angle]; }

float CPongBall::StepY() const { return float(speed) * dyFactor * kYTable[angle]; }

void CPongBall::SetPosition(int newX, int newY)
{
    x = std::min(newX, m_field->width - size);
    y = std::min(newY, m_field->height - size);
    // The float position carries the fractions that x and y drop, so both pairs must be set
    // together or the next Step would jump back.
    exactX = float(x);
    exactY = float(y);
}

int CPongBall::TrajectoryY(int toX) const
{
    const int n = int(StepX());
    if (n == 0)
        return 0;
    // Integer division counts whole steps only. With x 65, toX 60 and a step of -8 the quotient is
    // 0, so y stays as it is.
    return (toX - x) / n * int(StepY()) + y;
}

// Bends the path upwards by one angle: steeper if the ball is rising, flatter if it is falling. It
// never reverses dyFactor, so a falling ball already at angle 0 is unchanged.
void CPongBall::TurnUp()
{
    if (dyFactor < 0) {
        if (angle < 2)
            ++angle;
    } else if (angle > 0) {
        --angle;
    }
}

void CPongBall::TurnDown()
{
    if (dyFactor < 0) {
        if (angle > 0)
            --angle;
    } else if (angle < 2) {
        ++angle;
    }
}

void CPongBall::Centre()
{
    SetPosition(std::min(m_field->width / 2 - size / 2, m_field->width - size),
                std::min(m_field->height / 2 - size / 2, m_field->height - size));
}

void CPongBall::Bounce(CPongPaddle* paddle, int motion)
{
    dxFactor = -dxFactor;
    if (motion < 0)
        TurnUp();
    else if (motion > 0)
        TurnDown();
    // The ball's top edge picks the zone. For a paddle at y 100 with height 60 and ball size 10,
    // 90 to 120 turns up, 140 to 160 turns down, and between them the angle is kept. This adds to
    // the turn from paddle motion, so one hit can change the angle by two.
    if (y >= paddle->y - size && y <= paddle->y + paddle->height / 3)
        TurnUp();
    if (y >= paddle->y + 2 * paddle->height / 3 && y <= paddle->y + paddle->height)
        TurnDown();
}

void CPongBall::Step()
{
    float dx = StepX(), dy = StepY();
    if (x + dx < 0 || x + dx > m_field->width - size) {
        dxFactor = -dxFactor;
        dx = -dx;
    }
    if (y + dy < 0 || y + dy > m_field->height - size) {
        dyFactor = -dyFactor;
        dy = -dy;
    }
    // Adding to the float keeps the fractions: from 100 at 8.7 per step, x reads 108 and then 117,
    // not 116.
    exactX += dx;
    exactY += dy;
    x = int(exactX);
    y = int(exactY);
    // Both histories advance on every step, hit or not, so that a later hit sees only the latest
    // step's motion. Paddles move between Advance calls, so only the first step of a batch can see
    // a move.
    const int motionLeft = m_left->TakeMotion();
    const int motionRight = m_right->TakeMotion();

    auto overlaps = [this](const CPongPaddle* p) { return y + size >= p->y && y <= p->y + p->height; };
    int next = int(StepX());
    const int edge = m_left->x + m_left->width;
    // Looks one step ahead for the ball's left or right side crossing the paddle's inner edge. A
    // rightward step cannot satisfy it, so the ball is not caught again after bouncing.
    if (((x + next <= edge && edge <= x) || (x + size + next <= edge && edge <= x + size)) && overlaps(m_left)) {
        y = TrajectoryY(edge);
        x = edge;
        exactX = float(x);
        exactY = float(y);
        Bounce(m_left, motionLeft);
    }
    // Bounce may have changed direction and angle, so the step is worked out again before the goal
    // test.
    next = int(StepX());
    if (x + next < 1) {
        // Speed 0 ends the point. Making dxFactor positive sends the next serve to the right,
        // whichever side scored.
        speed = 0;
        dxFactor = std::fabs(dxFactor);
        Centre();
        ++m_right->score;
        return;
    }
    const int px = m_right->x;
    // This overlap test is a range and would also match a ball moving away, hence the explicit
    // check for rightward travel.
    if (next > 0 &&
        ((x + size + next >= px && x + size <= px + m_right->width) || (x + next >= px && x <= px + m_right->width)) &&
        overlaps(m_right)) {
        y = TrajectoryY(px - size);
        x = px - size;
        exactX = float(x);
        exactY = float(y);
        Bounce(m_right, motionRight);
    }
    next = int(StepX());
    if (x + size + next >= m_field->width) {
        speed = 0;
        dxFactor = std::fabs(dxFactor);
        Centre();
        ++m_left->score;
    }
}

// ---- Game

CGUIPongGame::CGUIPongGame()
{
    SetName(u"CGUIPongGame");
    SetResizableHV(true, true);
    NewGame();
}

CGUIPongGame::CGUIPongGame(int count, const char16_t* const* names, const char16_t* const* values) : CGUIPongGame()
{
    SetAttributes(count, names, values);
}

CGUIPongGame::~CGUIPongGame() { CTask::Stop(false); }

void CGUIPongGame::SetDecks(CTurntableDecoder* left, CTurntableDecoder* right)
{
    m_decks[0] = left;
    m_decks[1] = right;
    for (int i = 0; i < 2; ++i)
        if (m_decks[i]) {
            // Remembered so that Hide can choose the mode to return each deck to.
            m_wasInternal[i] = m_decks[i]->IsInternalMode();
            m_wasRelative[i] = m_decks[i]->IsRelativeMode();
        }
    NewGame();
}

void CGUIPongGame::NewGame()
{
    // New objects also discard the old scores. The ball keeps raw pointers to both paddles, so it
    // has to be rebuilt whenever they are, and Serve needs all three in place.
    m_leftPaddle = std::make_unique<CPongPaddle>(&m_field);
    m_rightPaddle = std::make_unique<CPongPaddle>(&m_field);
    m_ball = std::make_unique<CPongBall>(&m_field, m_leftPaddle.get(), m_rightPaddle.get());
    m_lastTick = GetMilliseconds();
    m_rightPaddle->SetPosition(m_field.width - 50 - 10, m_field.height / 2 - 25);
    m_leftPaddle->SetPosition(50, m_field.height / 2 - 50);
    Serve();
}

void CGUIPongGame::Serve()
{
    // Restarting the clock and the deck positions here keeps time and platter movement from before
    // the serve out of the new point.
    m_lastTick = GetMilliseconds();
    m_ball->SetPosition(m_field.width / 2 - 5, m_field.height / 2 - 5);
    m_ball->speed = 10;
    for (int i = 0; i < 2; ++i)
        m_deckPosition[i] = m_decks[i] ? m_decks[i]->GetPlayPosition() : 0.0;
    m_phase = 0;
    m_stepCount = 0;
}

bool CGUIPongGame::IsOver() const
{
    return m_leftPaddle->score >= kWinningScore || m_rightPaddle->score >= kWinningScore;
}

void CGUIPongGame::Advance(uint32_t now)
{
    const uint32_t steps = (MillisecondsBetween(m_lastTick, now)) / kStepMs;
    // Only whole steps are consumed, so the remainder carries over: 50 ms runs 2 steps and leaves
    // 10 ms for the next call.
    m_lastTick += steps * kStepMs;
    for (uint32_t i = 0; i < steps && !IsOver(); ++i) {
        m_ball->Step();
        // The check keeps the end-of-point signal from being overwritten with a new speed. In
        // play, speed rises by 1 every 128 steps, about 2.56 seconds.
        if (m_ball->speed != 0) {
            ++m_stepCount;
            m_ball->speed = 10 + m_stepCount / 128;
        }
    }
}

void CGUIPongGame::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    m_field.width = width;
    m_field.height = std::max(0, height - kScoreBand);
    // The paddles and ball were placed for the old field size, so the game restarts.
    NewGame();
    m_resized = true;
}

bool CGUIPongGame::MouseDown(const GUIPoint*, uint32_t)
{
    NewGame();
    SetDirty(true);
    return true;
}

void CGUIPongGame::Show()
{
    // A repeated Show must not record the modes set below as the ones to restore.
    if (!m_shown) {
        for (int i = 0; i < 2; ++i)
            if (CTurntableDecoder* deck = m_decks[i]) {
                m_wasInternal[i] = deck->IsInternalMode();
                m_wasRelative[i] = deck->IsRelativeMode();
                deck->SetInternalMode(false);
                deck->SetRelativeMode(true);
            }
        m_shown = true;
        NewGame();
    }
    CGUIElement::Show();
    SetDirty(true);
}

void CGUIPongGame::Hide()
{
    if (m_shown) {
        for (int i = 0; i < 2; ++i)
            if (m_decks[i]) {
                // Internal mode is tested first, so a deck that had both flags set goes back to
                // auto play.
                const int message = m_wasInternal[i]   ? kAutoPlayDeck
                                    : m_wasRelative[i] ? kRelativeModeDeck
                                                       : kAbsoluteModeDeck;
                PostAppMessage(message, i, this);
            }
        m_shown = false;
        FillRectWithColour(m_bounds, CColorManager::GetColor(0));
    }
    CGUIElement::Hide();
}

float CGUIPongGame::GetUrgency(uint32_t now)
{
    if ((m_phase == 2 || m_phase == 3) && IsVisible())
        return 100000.0f;  // the frame's other parts follow at once
    if (IsVisible() && IsDirty())
        return float(MillisecondsBetween(GetTimeStamp(), now)) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUIPongGame::Run() { CGUITaskElement::Run(); }

CBigRect CGUIPongGame::FieldRect(int x, int y, int w, int h) const
{
    const int left = m_bounds.left + x, top = m_bounds.top + kScoreBand + y;
    return CBigRect(left, top, left + w, top + h);
}

void CGUIPongGame::EraseRect(const CBigRect& rect)
{
    FillRectWithColour(rect, 0);
    DrawPongScanlines(rect);
}

void CGUIPongGame::DrawGreen(const CBigRect& rect)
{
    FillRectWithColour(rect, kGreen);
    DrawPongScanlines(rect);
}

void CGUIPongGame::FollowDeck(CTurntableDecoder* deck, double* position, CPongPaddle* paddle)
{
    if (!deck)
        return;
    const double now = deck->GetPlayPosition();
    // One unit of play position is 250 pixels. The stored position moves on only with a non-zero
    // delta, so slow motion adds up: 0.0015 rounds to 0 pixels and is kept, and at 0.003 the
    // paddle moves by 1.
    const int delta = int(std::lround((now - *position) * 250.0));
    if (delta != 0) {
        *position = now;
        paddle->MoveTo(paddle->y + delta);
    }
}

void CGUIPongGame::Draw()
{
    // Serving before the phase is read makes the new point start with a full frame, because Serve
    // sets phase 0.
    if (m_ball->speed == 0 && !IsOver())
        Serve();
    const bool waitingBefore = m_ball->speed == 0;
    const int phase = m_phase;
    if (phase == 0)
        EraseRect(m_bounds);
    auto paddleRect = [this](const CPongPaddle* p) { return FieldRect(p->x, p->y, p->width, p->height); };
    auto ballRect = [this] { return FieldRect(m_ball->x, m_ball->y, m_ball->size, m_ball->size); };
    // Erasing uses the positions last drawn, so it must come before FollowDeck and Advance change
    // them; the green drawing follows afterwards.
    if (phase == 0 || phase == 1)
        EraseRect(paddleRect(m_rightPaddle.get()));
    if (phase == 0 || phase == 2)
        EraseRect(paddleRect(m_leftPaddle.get()));
    if (phase == 0 || phase == 3)
        EraseRect(ballRect());
    if (phase == 0 || phase == 2)
        FollowDeck(m_decks[0], &m_deckPosition[0], m_leftPaddle.get());
    if (phase == 0 || phase == 1)
        FollowDeck(m_decks[1], &m_deckPosition[1], m_rightPaddle.get());
    if ((phase == 0 || phase == 3) && !IsOver())
        Advance(GetMilliseconds());
    if (phase == 0 || phase == 1)
        DrawGreen(paddleRect(m_rightPaddle.get()));
    if (phase == 0 || phase == 2)
        DrawGreen(paddleRect(m_leftPaddle.get()));
    if (phase == 0 || phase == 3)
        DrawGreen(ballRect());
    if (phase == 0) {
        const CBigRect band(m_bounds.left, m_bounds.top, m_bounds.right, m_bounds.top + kScoreBand);
        FillRectWithColour(band, 0);
        SetTextStyle(GetFontIndex(u"font_pong"));
        RGBColor green, black;
        IntToRGBColor(&green, kGreen);
        IntToRGBColor(&black, 0);
        SetColors(&green, &black);
        const int centre = (m_bounds.left + m_bounds.right) / 2;
        DrawTextInRect(CBigRect(centre - 20, band.top, centre + 20, band.bottom), u" : ", kTextCentred);
        // The score has room for one digit, so higher values show as 9.
        const std::u16string left = std::u16string(1, char16_t(u'0' + std::min(9, m_leftPaddle->score)));
        const std::u16string right = std::u16string(1, char16_t(u'0' + std::min(9, m_rightPaddle->score)));
        DrawTextInRect(CBigRect(band.left, band.top, centre - 20, band.bottom), left.c_str(), 0);
        DrawTextInRect(CBigRect(centre + 20, band.top, centre + 60, band.bottom), right.c_str(), kTextFromLeft);
        DrawPongScanlines(band);
        if (IsOver()) {
            const int middle = (m_bounds.top + m_bounds.bottom) / 2;
            const CBigRect over(m_bounds.left, middle - kScoreBand, m_bounds.right, middle);
            DrawTextInRect(over, u"GAME OVER", kTextCentred);
            DrawPongScanlines(over);
        }
    }
    const bool waitingAfter = m_ball->speed == 0;
    // A point that ended in this call forces a full frame, which redraws the score. After a
    // resize, phase 0 runs twice, since m_resized is read here before being cleared below.
    if (waitingBefore != waitingAfter)
        m_phase = 0;
    else if (phase == 0)
        m_phase = m_resized ? 0 : 1;
    else
        m_phase = phase == 3 ? 1 : phase + 1;
    if (phase == 0)
        m_resized = false;
    SetDirty(false);
}

// Darkens the even rows: pure green becomes 0x008000 and anything else 0x111111. Refill an area
// before calling this again, because a second pass no longer sees pure green and greys those rows.
// Rows are counted from the window's top, so separately painted areas line up.
void DrawPongScanlines(const CBigRect& rect)
{
    if (GetWindowPixelDepth() < 24)
        return;
    uint32_t* pixels = GetWindowContentPixels();
    const int row = GetWindowRowPixels();
    const int width = GetWindowContentWidth(), height = GetWindowContentHeight();
    if (!pixels)
        return;
    for (int y = std::max(0, rect.top); y < std::min(height, rect.bottom); ++y) {
        if (y % 2 != 0)
            continue;
        for (int x = std::max(0, rect.left); x < std::min(width, rect.right); ++x) {
            uint32_t& p = pixels[size_t(y) * size_t(row) + size_t(x)];
            p = (p & 0xFFFFFF) == 0x00FF00 ? 0x008000u : 0x111111u;
        }
    }
}
