export function Feedback({ error, message }: { error: string; message: string }) {
  if (error)
    return (
      <p class="form-error" role="alert">
        {error}
      </p>
    );
  if (message)
    return (
      <p class="form-ok" role="status">
        {message}
      </p>
    );
  return null;
}
