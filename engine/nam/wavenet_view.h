#pragma once

#include <Eigen/Dense>

namespace nam::wavenet
{
/** A column-major block of channels (rows) by frames (columns) with unit inner stride: a
    whole matrix, its leading columns, or a band of its rows. Binding one never copies. */
using ConstView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using View = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// Element sums over the first n columns. Blocks whose columns lie back to back (whole
// matrices) are walked as one run of rows x n values: with 8 or 16 rows a walk column by
// column spends more on loop overhead than on the additions.

inline bool is_contiguous (const ConstView& view) { return view.outerStride() == view.rows(); }

inline Eigen::Map<Eigen::ArrayXf> as_run (View view, int n) { return { view.data(), view.rows() * n }; }

inline Eigen::Map<const Eigen::ArrayXf> as_run (const ConstView& view, int n) { return { view.data(), view.rows() * n }; }

/** dst += src. [audio thread] */
inline void add_into (View dst, const ConstView& src, int n)
{
    if (dst.outerStride() == dst.rows() && is_contiguous (src))
        as_run (dst, n) += as_run (src, n);
    else
        dst.leftCols (n) += src.leftCols (n);
}

/** dst = a + b. [audio thread] */
inline void assign_sum (View dst, const ConstView& a, const ConstView& b, int n)
{
    if (dst.outerStride() == dst.rows() && is_contiguous (a) && is_contiguous (b))
        as_run (dst, n) = as_run (a, n) + as_run (b, n);
    else
        dst.leftCols (n) = a.leftCols (n) + b.leftCols (n);
}

/** dst = src. [audio thread] */
inline void assign (View dst, const ConstView& src, int n)
{
    if (dst.outerStride() == dst.rows() && is_contiguous (src))
        as_run (dst, n) = as_run (src, n);
    else
        dst.leftCols (n) = src.leftCols (n);
}
} // namespace nam::wavenet
