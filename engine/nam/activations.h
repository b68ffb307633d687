#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json_fwd.hpp>

namespace nam::activations
{
/** An element-wise nonlinearity applied in place.

    Activation objects hold no state that applying them changes, so one object
    (the shared singletons in particular) may serve any number of layers and
    models on any number of threads at once. Every form allocates nothing.
    [any thread] */
class Activation
{
public:
    /** Leading whole columns of a column-major matrix: its values are consecutive. */
    using BlockView = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;
    /** Any column-major view with unit inner stride (a matrix, a vector, a block of rows). */
    using MatrixView = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

    virtual ~Activation() = default;

    /** Applies the function to `count` consecutive values starting at `data`. */
    virtual void Apply (float* data, long count) const = 0;

    /** Applies the function to every value of the view, taken as rows x columns
        consecutive values. */
    virtual void ApplyBlock (BlockView block) const;

    /** Same as ApplyBlock. A view whose columns are not adjacent in memory (a band
        of rows) is applied column by column, so values outside it are never touched. */
    virtual void ApplyBlockView (MatrixView view) const;

    /** Applies the function to a whole matrix of channels (rows) by frames (columns). */
    virtual void ApplyMatrix (MatrixView matrix) const;

protected:
    void ApplyToView (float* data, Eigen::Index rows, Eigen::Index cols, Eigen::Index outer_stride) const;
};

class ActivationTanh : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

class ActivationHardTanh : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

/** A rational approximation of tanh: a few multiplications and one division. */
class ActivationFastTanh : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

class ActivationReLU : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU (float slope = 0.01f) : negative_slope (slope) {}
    void Apply (float* data, long count) const override;

private:
    float negative_slope;
};

/** Leaky ReLU with one slope per channel. */
class ActivationPReLU : public Activation
{
public:
    explicit ActivationPReLU (float slope = 0.01f);

    /** Throws std::invalid_argument when `slopes` is empty. */
    explicit ActivationPReLU (std::vector<float> slopes);

    /** The value at index i of the run uses slope i mod the slope count, so a
        column-major matrix with one slope per row gives each channel its own slope. */
    void Apply (float* data, long count) const override;

    /** Row r uses slope r. A matrix with more rows than slopes wraps round the
        slope list, as Apply does. */
    void ApplyMatrix (MatrixView matrix) const override;

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

/** SiLU: v times sigmoid(v). */
class ActivationSwish : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

class ActivationHardSwish : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

/** Identity between min_val and max_val, lines of slope min_slope and max_slope outside. */
class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh (float min_val = -1.0f, float max_val = 1.0f, float min_slope = 0.01f, float max_slope = 0.01f)
        : min_val (min_val), max_val (max_val), min_slope (min_slope), max_slope (max_slope)
    {
    }

    void Apply (float* data, long count) const override;

private:
    float min_val;
    float max_val;
    float min_slope;
    float max_slope;
};

class ActivationSoftsign : public Activation
{
public:
    void Apply (float* data, long count) const override;
};

enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

/** An activation as a model configuration names it, before an object is made. */
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;
};

/** Reads a name ("ReLU") or an object ({"type": "PReLU", "negative_slopes": [...]}).
    Throws std::runtime_error for an unknown name, a value that is neither a string
    nor an object, or a PReLU with an empty slope list; the JSON library's errors
    for a missing "type" and for values of the wrong type. [loader thread] */
ActivationConfig parse_activation_config (const nlohmann::json& config);

/** A configuration of `type` with every parameter left empty. */
ActivationConfig make_activation_config (ActivationType type);

/** The shared singleton for parameter-free kinds (and for LeakyReLU without a
    slope); a new object owned by the pointer for PReLU, LeakyHardtanh and a
    LeakyReLU with a slope. An empty pointer for a type outside the enumeration.
    [any thread] */
std::shared_ptr<Activation> get_activation (const ActivationConfig& config);
} // namespace nam::activations
