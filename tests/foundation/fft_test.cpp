/*
 * Checks the transforms against hand-worked spectra, against numpy and against a directly summed
 * convolution, then the small numeric helpers. Sizes are given as base-two logarithms, and a size
 * must be prepared with FFTInitTables before it is transformed. Transforms work in place on one or
 * more consecutive blocks. A real spectrum is packed into as many floats as the input had, with
 * the Nyquist value in slot 1, where the always-zero imaginary part of DC would be.
 */
#include "foundation/fft.h"
#include "foundation/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class FFTTest : public ::testing::Test {
protected:
    // The tables outlive a single call, so they are released here to keep the sizes prepared by
    // one test from being present in the next.
    void TearDown() override { FFTFreeTables(); }
};

// The fixed seed repeats the same values on each run, so a failing index can be reproduced.
std::vector<float> RandomValues(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = value(random);
    return v;
}

struct NumpyJob {
    // For a complex job this holds real and imaginary parts in turn, so N points take 2N floats.
    std::vector<float> input;
    bool complex;
    std::vector<double> output;  // interleaved pairs: fft of the pairs or rfft of the reals
};

// Runs numpy's FFT on every job in one python process; outputs stay empty when it cannot run.
void RunNumpy(std::vector<NumpyJob>& jobs)
{
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char inPath[] = "/tmp/nuvio_fft_inXXXXXX";
    const int fd = mkstemp(inPath);
    if (fd < 0)
        return;
    FILE* in = fdopen(fd, "w");
    for (const NumpyJob& job : jobs) {
        std::fprintf(in, "%c %zu\n", job.complex ? 'c' : 'r', job.input.size());
        // Nine significant digits are enough to bring a float back exactly, so numpy starts from
        // the same input.
        for (float x : job.input)
            std::fprintf(in, "%.9g\n", double(x));
    }
    // Closing flushes the buffered text. It must happen before python starts, or the script could
    // read a cut-off file.
    std::fclose(in);
    // The script is passed to the shell inside double quotes, so it uses single quotes throughout
    // and chr(10) for the newline character.
    const std::string script = "import sys, numpy as np\n"
                               "lines = open(sys.argv[1]).read().split(chr(10))\n"
                               "i = 0\n"
                               "while i < len(lines) and lines[i]:\n"
                               "    kind, count = lines[i].split(); count = int(count)\n"
                               "    v = np.array([float(x) for x in lines[i + 1:i + 1 + count]])\n"
                               "    i += 1 + count\n"
                               "    r = np.fft.fft(v[0::2] + 1j * v[1::2]) if kind == 'c' else np.fft.rfft(v)\n"
                               "    print(len(r))\n"
                               "    for z in r: print('%.17g %.17g' % (z.real, z.imag))\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + inPath;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        for (NumpyJob& job : jobs) {
            size_t count = 0;
            // If python or numpy is missing, no count arrives and the remaining outputs stay
            // empty. The size assertion in AgreesWithNumpy then fails with its message.
            if (std::fscanf(pipe, "%zu", &count) != 1)
                break;
            double re, im;
            for (size_t k = 0; k < count && std::fscanf(pipe, "%lf %lf", &re, &im) == 2; ++k) {
                job.output.push_back(re);
                job.output.push_back(im);
            }
        }
        pclose(pipe);
    }
    unlink(inPath);
}

TEST_F(FFTTest, TablePreparation)
{
    // A result of 1 means the size was refused, 0 that its tables are ready. Preparing 9 a second
    // time succeeds as well.
    EXPECT_EQ(FFTInitTables(32), 1);
    EXPECT_EQ(FFTInitTables(-1), 1);
    EXPECT_EQ(FFTInitTables(9), 0);
    EXPECT_EQ(FFTInitTables(9), 0);
    EXPECT_TRUE(FFTHasTables(9));
    EXPECT_FALSE(FFTHasTables(11));
    FFTFreeTables();
    EXPECT_FALSE(FFTHasTables(9));
    float data[4] = {1, 2, 3, 4};  // unprepared size: untouched, no crash
    FFTRealForward(data, 2, 1);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[3], 4);
}

TEST_F(FFTTest, SmallKnownTransforms)
{
    for (int n = 0; n <= 3; ++n)
        ASSERT_EQ(FFTInitTables(n), 0);
    // The sum 10 goes to slot 0 and the alternating sum 1 - 2 + 3 - 4 = -2 to slot 1. Bin 1 is (1
    // - 3) + i(4 - 2), so -2 and 2 follow.
    float real[4] = {1, 2, 3, 4};
    FFTRealForward(real, 2, 1);
    EXPECT_FLOAT_EQ(real[0], 10);
    EXPECT_FLOAT_EQ(real[1], -2);
    EXPECT_FLOAT_EQ(real[2], -2);
    EXPECT_FLOAT_EQ(real[3], 2);
    // The inverse includes the scaling by 1/N: the values come back without a division here.
    FFTRealInverse(real, 2, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(real[i], float(i + 1), 1e-6);

    float impulse[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    FFTComplexForward(impulse, 2, 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(impulse[2 * k], 1);
        EXPECT_FLOAT_EQ(impulse[2 * k + 1], 0);
    }
    // An impulse at index 1 turns by a quarter circle per bin, giving 1, -i, -1, i. This fixes the
    // sign of the forward exponent.
    float shifted[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    FFTComplexForward(shifted, 2, 1);
    const float expected[8] = {1, 0, 0, -1, -1, 0, 0, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(shifted[i], expected[i], 1e-6) << i;

    float one[2] = {3, 4};  // N = 1 leaves the value alone
    FFTComplexForward(one, 0, 1);
    EXPECT_EQ(one[0], 3);
    EXPECT_EQ(one[1], 4);
    float two[2] = {3, 5};
    // With N = 2 the packed result is just the sum 3 + 5 and the difference 3 - 5.
    FFTRealForward(two, 1, 1);
    EXPECT_FLOAT_EQ(two[0], 8);
    EXPECT_FLOAT_EQ(two[1], -2);
}

// Our transforms against numpy for the sizes the system uses and the edges of the method (tiny
// sizes, odd and even logarithms, sizes past the bit-reversal table's range), two blocks per call.
TEST_F(FFTTest, AgreesWithNumpy)
{
    const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 15};
    std::vector<NumpyJob> jobs;
    for (int n : sizes) {
        const size_t N = size_t(1) << n;
        ASSERT_EQ(FFTInitTables(n), 0);
        // Two blocks of N complex points need 4N floats, while two real blocks need 2N.
        const std::vector<float> complex = RandomValues(4 * N, unsigned(n));
        const std::vector<float> real = RandomValues(2 * N, unsigned(100 + n));
        // Jobs are queued per size as complex, real, complex, real. The comparison loop below
        // relies on this order when it takes four at a time.
        for (int block = 0; block < 2; ++block) {
            jobs.push_back({{complex.begin() + block * 2 * N, complex.begin() + (block + 1) * 2 * N}, true, {}});
            jobs.push_back({{real.begin() + block * N, real.begin() + (block + 1) * N}, false, {}});
        }
    }
    RunNumpy(jobs);
    size_t job = 0;
    for (int n : sizes) {
        const size_t N = size_t(1) << n;
        // Rounding error grows with the size of the spectrum and the number of passes. For n = 4
        // this allows 3.2e-4, for n = 15 about 0.054.
        const double tolerance = 2e-5 * std::sqrt(double(N)) * n;
        const NumpyJob& c0 = jobs[job];
        const NumpyJob& r0 = jobs[job + 1];
        const NumpyJob& c1 = jobs[job + 2];
        const NumpyJob& r1 = jobs[job + 3];
        job += 4;

        // Complex, two blocks in one call.
        std::vector<float> data = c0.input;
        data.insert(data.end(), c1.input.begin(), c1.input.end());
        const std::vector<float> original = data;
        FFTComplexForward(data.data(), n, 2);
        int block = 0;
        for (const NumpyJob* reference : {&c0, &c1}) {
            ASSERT_EQ(reference->output.size(), 2 * N) << "numpy (python3-numpy) is needed";
            for (size_t i = 0; i < 2 * N; ++i)
                ASSERT_NEAR(data[block * 2 * N + i], reference->output[i], tolerance)
                    << "complex n=" << n << " i=" << i;
            ++block;
        }
        FFTComplexInverse(data.data(), n, 2);
        for (size_t i = 0; i < 4 * N; ++i)
            ASSERT_NEAR(data[i], original[i], 1e-5 * n) << "complex inverse n=" << n;

        // Real: the packed spectrum against rfft (N/2 + 1 pairs).
        std::vector<float> packed = r0.input;
        packed.insert(packed.end(), r1.input.begin(), r1.input.end());
        const std::vector<float> real = packed;
        FFTRealForward(packed.data(), n, 2);
        block = 0;
        for (const NumpyJob* reference : {&r0, &r1}) {
            ASSERT_EQ(reference->output.size(), N + 2);
            const float* p = packed.data() + block * N;
            const std::vector<double>& r = reference->output;
            EXPECT_NEAR(p[0], r[0], tolerance) << "DC n=" << n;
            // Bin N/2 starts at index N in numpy's pairs. Its imaginary part is zero for real
            // input, so one slot is enough.
            EXPECT_NEAR(p[1], r[N], tolerance) << "Nyquist n=" << n;
            // Bin 0 is left out because its two slots hold DC and Nyquist, compared above. For N =
            // 2 the loop does not run.
            for (size_t k = 1; k < N / 2; ++k) {
                ASSERT_NEAR(p[2 * k], r[2 * k], tolerance) << "real n=" << n << " k=" << k;
                ASSERT_NEAR(p[2 * k + 1], r[2 * k + 1], tolerance) << "real n=" << n << " k=" << k;
            }
            ++block;
        }
        FFTRealInverse(packed.data(), n, 2);
        for (size_t i = 0; i < 2 * N; ++i)
            ASSERT_NEAR(packed[i], real[i], 1e-5 * n) << "real inverse n=" << n;
    }
}

TEST_F(FFTTest, SpectrumProductIsCircularConvolution)
{
    const int n = 4;
    ASSERT_EQ(FFTInitTables(n), 0);
    const int N = 16;
    std::vector<float> a = RandomValues(N, 7), b = RandomValues(N, 8);
    std::vector<double> expected(N, 0.0);
    // Indices past the end wrap round: 9 + 10 = 19 adds to element 3.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            expected[(i + j) % N] += double(a[i]) * b[j];
    FFTRealForward(a.data(), n, 1);
    FFTRealForward(b.data(), n, 1);
    std::vector<float> product(N);
    // The inputs are packed spectra, so the result is right only if slots 0 and 1 are multiplied
    // as two separate real numbers and not as one complex pair.
    FFTMultiplySpectra(a.data(), b.data(), product.data(), N);
    FFTRealInverse(product.data(), n, 1);
    for (int i = 0; i < N; ++i)
        EXPECT_NEAR(product[i], expected[i], 1e-4) << i;
}

TEST(NumericHelpers, Cases)
{
    EXPECT_EQ(CeilPositive(2.0f), 2);
    EXPECT_EQ(CeilPositive(2.25f), 3);
    // Below zero this is not a mathematical ceiling: -1.5 gives 0, not -1, though the whole number
    // -3 stays.
    EXPECT_EQ(CeilPositive(-1.5f), 0);
    EXPECT_EQ(CeilPositive(-3.0f), -3);
    // Too large a value is held at 2147483520, the largest float below 2^31.
    EXPECT_EQ(CeilPositive(1e20f), 2147483520);
    EXPECT_EQ(CeilPositive(std::nanf("")), 0);
    EXPECT_EQ(PositiveModulo(-1, 4), 3);
    // A negative exact multiple gives the modulus itself, so the result can equal the modulus.
    EXPECT_EQ(PositiveModulo(-4, 4), 4);
    EXPECT_EQ(PositiveModulo(5.5, 4), 1.5);
    EXPECT_EQ(PositiveModulo(5, 0), 0);

    // Here the weight belongs to the second colour: blue is 255 * 128 >> 8 = 127, red 255 * 127 >>
    // 8 = 126. The top byte is dropped, as the next case shows.
    const uint32_t blended = BlendColors(0xFF0000, 0x0000FF, 128);
    EXPECT_EQ(blended, (126u << 16) | 127u);
    EXPECT_EQ(BlendColors(0xFF123456, 0xFFFFFFFF, 255), 0xFEFEFEu);

    ShortRect r{10, 10, 20, 20};
    ExtendRect(&r, 5, 25);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 25);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 20);

    // The longest number tested has ten digits, and the terminator makes eleven units.
    char16_t text[12];
    IntToDecimalText(1000000000, text);
    EXPECT_EQ(std::u16string(text), u"1000000000");
    IntToDecimalText(7, text);
    EXPECT_EQ(std::u16string(text), u"7");
    IntToDecimalText(0, text);
    EXPECT_EQ(std::u16string(text), u"0");
    IntToDecimalText(2147483647, text);
    EXPECT_EQ(std::u16string(text), u"2147483647");

    float a[10], b[10], out[10];
    for (int i = 0; i < 10; ++i) {
        a[i] = float(i + 1);
        b[i] = float(10 - i);
    }
    // For k = 0 this is (1 + 2i)(10 + 9i) = -8 + 29i.
    ComplexMultiply(a, b, out, 5);  // four at a time, then the rest
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(out[2 * k], a[2 * k] * b[2 * k] - a[2 * k + 1] * b[2 * k + 1]);
        EXPECT_FLOAT_EQ(out[2 * k + 1], a[2 * k + 1] * b[2 * k] + a[2 * k] * b[2 * k + 1]);
    }
}

TEST(NumericHelpers, TransposeKeepsEveryElement)
{
    const int rows = 11, columns = 5;  // one block of eight rows and three left over
    // Both strides are wider than the data, 7 for 5 columns and 13 for 11 rows, so mixing up a
    // stride with a count would show.
    std::vector<uint32_t> source(rows * 7), destination(columns * 13, 0);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint32_t(i);
    TransposeBlock8(source.data(), 7, destination.data(), 13, rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            EXPECT_EQ(destination[c * 13 + r], source[r * 7 + c]);
    std::vector<uint64_t> source64(6 * 3), destination64(3 * 6);
    for (size_t i = 0; i < source64.size(); ++i)
        source64[i] = (uint64_t(i) << 40) | i;
    TransposeBlock4(source64.data(), 3, destination64.data(), 6, 6, 3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(destination64[c * 6 + r], source64[r * 3 + c]);
}

}  // namespace
