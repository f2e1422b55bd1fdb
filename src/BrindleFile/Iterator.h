// The iterator interface every walk over the virtual tree goes through.
#ifndef BW_BRINDLEFILE_ITERATOR_H
#define BW_BRINDLEFILE_ITERATOR_H

namespace bw {

template <class T>
class Iterator {
 public:
  virtual void Reset() = 0;  // to the first entry
  virtual void Next() = 0;   // no effect at the end
  virtual bool AtEnd() = 0;
  virtual T* Get() = 0;  // the current entry
  virtual ~Iterator() {}
};

}  // namespace bw

#endif
