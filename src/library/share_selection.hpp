#pragma once
// Some of a library's shares in a chosen order, held as positions into the library's own list.
// A keystroke in the search field narrows and re-sorts thousands of shares; passing positions
// instead of copies keeps that cheap and keeps one copy of each share in memory. The library
// list is shared and immutable, so a selection stays valid after the library moved on.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "library/share.hpp"

namespace drivlet {

class ShareSelection {
  public:
    using Positions = std::vector<std::uint32_t>;

    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Share;
        using difference_type = std::ptrdiff_t;
        using pointer = const Share*;
        using reference = const Share&;

        const_iterator() = default;
        const_iterator(const std::vector<Share>* shares, Positions::const_iterator at)
            : shares_(shares), at_(at) {}

        reference operator*() const { return (*shares_)[*at_]; }
        pointer operator->() const { return &(*shares_)[*at_]; }
        reference operator[](difference_type n) const { return (*shares_)[at_[n]]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            auto copy = *this;
            ++at_;
            return copy;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            auto copy = *this;
            --at_;
            return copy;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.at_ == b.at_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.at_ <=> b.at_;
        }

      private:
        const std::vector<Share>* shares_ = nullptr;
        Positions::const_iterator at_;
    };

    // Nothing selected.
    ShareSelection();
    // `positions` index `library`; each must be below its size.
    ShareSelection(std::shared_ptr<const std::vector<Share>> library, Positions positions);
    // Every share of `shares` in its order, for callers that hold plain copies.
    static ShareSelection of(std::vector<Share> shares);

    std::size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }
    const Share& operator[](std::size_t i) const { return (*library_)[positions_[i]]; }
    // Throws std::out_of_range past the end.
    const Share& at(std::size_t i) const { return (*library_)[positions_.at(i)]; }
    const Share& front() const { return (*this)[0]; }
    const_iterator begin() const { return {library_.get(), positions_.begin()}; }
    const_iterator end() const { return {library_.get(), positions_.end()}; }

    const std::shared_ptr<const std::vector<Share>>& library() const { return library_; }
    const Positions& positions() const { return positions_; }

    // The same shares reordered: `order` lists indexes into this selection.
    ShareSelection reordered(const std::vector<std::size_t>& order) const;
    // Copies of the selected shares, in order.
    std::vector<Share> copies() const;

    // The same library list and the same positions: the same shares, byte for byte.
    friend bool operator==(const ShareSelection& a, const ShareSelection& b) {
        return a.library_ == b.library_ && a.positions_ == b.positions_;
    }

  private:
    std::shared_ptr<const std::vector<Share>> library_;
    Positions positions_;
};

}  // namespace drivlet
