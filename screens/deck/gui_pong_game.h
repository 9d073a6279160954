#pragma once
// The Pong game of the game screen (tag "CGUIPongGame"): two paddles, one ball, a score band on top,
// played to 5 points in green on black with dark scan lines. The paddles follow the play positions of
// two decks (a second of play moves a paddle 250 pixels), so moving a record moves a paddle; without
// decks the paddles stay put and the ball plays alone. A click starts a new game. The screen is
// reached only through kPongScreen, which no control of this edition sends.
//
// CPongPaddle and CPongBall are the model: positions in the playing field (the widget below its
// 50-pixel score band), one ball step every 20 ms.
// Thread: main.

#include "gui/gui_task_element.h"

#include <cstdint>
#include <memory>

class CTurntableDecoder;

struct PongField {
    int width = 640, height = 480;
};

class CPongPaddle {
public:
    explicit CPongPaddle(const PongField* field) : m_field(field) {}
    // x held to the field's width; the history all y.
    void SetPosition(int x, int y);
    // y held inside the field.
    void MoveTo(int y);
    // The last step's y minus this one's (positive: the paddle moved up); the ring moves on.
    int TakeMotion();

    int x = 0, y = 0;
    int width = 10, height = 50;
    int score = 0;

private:
    const PongField* m_field;
    int m_history[3] = {};
    int m_historyIndex = 0;
};

class CPongBall {
public:
    CPongBall(const PongField* field, CPongPaddle* left, CPongPaddle* right)
        : m_field(field), m_left(left), m_right(right)
    {
    }
    void SetPosition(int x, int y);
    int TrajectoryY(int toX) const;
    void TurnUp();
    void TurnDown();
    // One 20 ms step: walls, paddles and goals.
    void Step();
    float StepX() const;
    float StepY() const;

    int x = 0, y = 0;
    int speed = 0;
    int size = 10;
    int angle = 0;
    float dxFactor = 0.33f, dyFactor = 0.33f;
    float exactX = 0, exactY = 0;

private:
    void Centre();
    void Bounce(CPongPaddle* paddle, int motion);

    const PongField* m_field;
    CPongPaddle* m_left;
    CPongPaddle* m_right;
};

class CGUIPongGame : public CGUITaskElement {
public:
    static constexpr int kScoreBand = 50;
    static constexpr int kWinningScore = 5;
    static constexpr uint32_t kGreen = 0x00FF00;

    CGUIPongGame();
    CGUIPongGame(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPongGame() override;

    void SetDecks(CTurntableDecoder* left, CTurntableDecoder* right);
    void NewGame();
    void Serve();
    // Advances the ball by the 20 ms steps since the last tick (`now` in ms), raising its speed by one
    // every 128 steps since the serve.
    void Advance(uint32_t now);

    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint*) override { return false; }
    bool MouseUp(const GUIPoint*, uint32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Hide() override;
    void Show() override;
    void Update() override { SetDirty(true); }
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override { return 200; }
    int32_t GetLayoutHeight() override { return 150; }
    void Run() override;
    float GetUrgency(uint32_t now) override;

    const PongField& GetField() const { return m_field; }
    CPongPaddle* GetLeftPaddle() const { return m_leftPaddle.get(); }
    CPongPaddle* GetRightPaddle() const { return m_rightPaddle.get(); }
    CPongBall* GetBall() const { return m_ball.get(); }
    int GetPhase() const { return m_phase; }
    bool IsOver() const;

private:
    void FollowDeck(CTurntableDecoder* deck, double* position, CPongPaddle* paddle);
    void EraseRect(const CBigRect& rect);
    void DrawGreen(const CBigRect& rect);
    CBigRect FieldRect(int x, int y, int w, int h) const;

    PongField m_field;
    std::unique_ptr<CPongPaddle> m_leftPaddle, m_rightPaddle;
    std::unique_ptr<CPongBall> m_ball;
    CTurntableDecoder* m_decks[2] = {};
    bool m_wasInternal[2] = {}, m_wasRelative[2] = {};
    double m_deckPosition[2] = {};
    int m_phase = 0;
    int m_stepCount = 0;
    uint32_t m_lastTick = 0;
    bool m_resized = false;
    bool m_shown = false;
};

// Darkens every even window row of `rect`: pure green becomes 0x008000, any other pixel 0x111111.
void DrawPongScanlines(const CBigRect& rect);
