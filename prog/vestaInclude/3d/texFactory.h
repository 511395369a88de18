#pragma once

// What stands behind a managed texture record: makes, re-qualifies and releases its texture on demand.
// Factories are process-wide objects that outlive the records they serve; the registry never deletes one.

class BaseTexture;
template <class T>
class Tab;

class TextureFactory
{
public:
  virtual ~TextureFactory() = default;

  // The record's wanted quality changed (-1 none, 0 base, 1 full); the answer is not used.
  virtual bool changeTextureQuality(int managed_id, int quality) = 0;
  // True when the factory takes the priority (the registry then stores it).
  virtual bool setTextureLoadPriority(int managed_id, int priority) = 0;
  // Makes the texture of the record: at once, by a queued load, or by installing it into the record itself.
  virtual BaseTexture *createTexture(int managed_id) = 0;
  // The record no longer needs the texture; the factory destroys it or keeps it.
  virtual void releaseTexture(BaseTexture *texture, int managed_id) = 0;
  // The factory became (true) or stopped being (false) the default one.
  virtual void texFactoryActiveChanged(bool /*active*/) {}
  // The texture's DEZo data into data; false when the factory cannot give it.
  virtual bool getTextureDEZo(int /*managed_id*/, Tab<char> & /*data*/) { return false; }
  // A record this factory served is being freed.
  virtual void onUnregisterTexture(int /*managed_id*/) {}

  // To be called by a factory that goes away: no record keeps pointing at it afterwards.
  static void onTexFactoryDeleted(TextureFactory *f);
};
