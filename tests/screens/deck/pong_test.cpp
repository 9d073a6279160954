// The Pong game: where a new game puts things, the ball's speed after 256 steps, paddle hits that turn
// the ball, a game played alone to GAME OVER, and a picture of the first frame.

#include "deck_screens_test_support.h"
#include "foundation/drawing.h"
#include "screens/deck/gui_pong_game.h"

namespace {

class PongTest : public GuiTest {};

TEST_F(PongTest, ANewGameCentresTheBallAndSetsTheLeftPaddleHigher)
{
    CGUIPongGame game;
    game.SetSize(640, 530);  // a 640 x 480 field below the score band
    EXPECT_EQ(game.GetField().height, 480);
    EXPECT_EQ(game.GetLeftPaddle()->x, 50);
    EXPECT_EQ(game.GetLeftPaddle()->y, 190);
    EXPECT_EQ(game.GetRightPaddle()->x, 580);
    EXPECT_EQ(game.GetRightPaddle()->y, 215);
    EXPECT_EQ(game.GetBall()->x, 315);
    EXPECT_EQ(game.GetBall()->y, 235);
    EXPECT_EQ(game.GetBall()->speed, 10);
}

TEST_F(PongTest, TheBallGainsOneSpeedEvery128Steps)
{
    CGUIPongGame game;
    game.SetSize(4000, 530);  // wide enough that no one scores meanwhile
    g_testNow += 255 * 20;
    game.Advance(g_testNow);
    EXPECT_EQ(game.GetBall()->speed, 11);
    g_testNow += 20;
    game.Advance(g_testNow);
    EXPECT_EQ(game.GetBall()->speed, 12) << "after 256 steps (5.12 s)";
}

TEST_F(PongTest, APaddleHitTurnsTheBallByWhereItLandsAndHowThePaddleMoves)
{
    struct Case {
        int ballY;       // the paddle spans 100..150 (moved by paddleMove)
        int paddleMove;  // the paddle's move just before the hit (positive: down)
        int angle;       // after the hit, from 1 with the ball moving down
    } cases[] = {
        {100, 0, 0},   // top third: turned up, i.e. flatter while moving down
        {140, 0, 2},   // bottom third: turned down, steeper
        {120, 5, 0},   // the paddle moved down: turned up
        {120, -5, 2},  // the paddle moved up: turned down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ballY * 10 + c.paddleMove);
        PongField field;
        CPongPaddle left(&field), right(&field);
        left.SetPosition(50, 100);
        right.SetPosition(580, 0);
        CPongBall ball(&field, &left, &right);
        ball.speed = 10;
        ball.angle = 1;
        ball.dxFactor = -0.33f;
        ball.dyFactor = 0.001f;  // moving down, nearly level
        ball.SetPosition(64, c.ballY);
        left.MoveTo(100 + c.paddleMove);
        ball.Step();
        EXPECT_GT(ball.dxFactor, 0) << "the ball goes back right";
        EXPECT_EQ(ball.x, 60) << "against the paddle's face";
        EXPECT_EQ(ball.angle, c.angle);
    }
}

TEST_F(PongTest, AGamePlayedAloneEndsAtFivePointsAndAClickStartsAgain)
{
    CGUIPongGame game;
    game.SetSize(300, 250);
    int serves = 0;
    for (int tick = 0; tick < 100000 && !game.IsOver(); ++tick) {
        if (game.GetBall()->speed == 0) {
            game.Serve();
            ++serves;
        }
        g_testNow += 20;
        game.Advance(g_testNow);
    }
    ASSERT_TRUE(game.IsOver());
    EXPECT_GE(serves, 4) << "a point ends each rally";
    EXPECT_EQ(std::max(game.GetLeftPaddle()->score, game.GetRightPaddle()->score), 5);
    const int x = game.GetBall()->x;
    g_testNow += 2000;
    game.Advance(g_testNow);
    EXPECT_EQ(game.GetBall()->x, x) << "the ball moved after GAME OVER";
    const GUIPoint click{10, 10};
    EXPECT_TRUE(game.MouseDown(&click, 0));
    EXPECT_FALSE(game.IsOver());
    EXPECT_EQ(game.GetLeftPaddle()->score, 0);
}

TEST_F(PongTest, TheFirstFrameShowsTheScoreThePaddlesAndTheBallOnScanLines)
{
    platform::PlatformCanvas canvas(320, 240);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIPongGame game;
    game.MoveTo(0, 0);
    game.SetSize(320, 240);
    BeginWindowDrawing();
    game.Draw();
    EndWindowDrawing();
    EXPECT_EQ(game.GetPhase(), 0) << "a resized game draws the whole frame once more";
    // The ball's top row (window row 50 + 90 = 140, even) is scan-lined; the row below is green.
    EXPECT_EQ(canvas.GetPixel(160, 140) & 0xFFFFFF, 0x008000u);
    EXPECT_EQ(canvas.GetPixel(160, 141) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(canvas.GetPixel(5, 60) & 0xFFFFFF, 0x111111u);
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "pong.png", &actual), 40) << actual;
    ShutdownPlatformLayer();
}

}  // namespace
